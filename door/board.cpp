// The board once the session runs: the data-file check and the menu loop.
#include "door/board.h"

#include <cerrno>
#include <cstring>

#include "door/door.h"
#include "door/request_file.h"
#include "kit/base/files.h"
#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/console/console.h"
#include "kit/input/keys.h"

namespace door {

void CheckDataFile() {
  DataFileName = "QOR!REQ.DAT";
  if (kit::base::FileExists(DataFileName)) return;
  kit::console::Console& con = kit::console::Local();
  con.WriteLine("gENERATiNG dATAFiLE...");
  int err = WriteSeedRecord();
  if (kit::base::FileExists(DataFileName)) return;
  kit::base::NoteEnd(kit::base::EndReason::DataFile,
                     DataFileName + ": " + kit::base::ErrorText(err != 0 ? err : ENOENT));
  con.WriteLine("\xFE Error : The file i want to write to may be write protected or your disk");
  con.WriteLine("          or harddisk is writeprotected, or something is really wrong.");
  con.WriteLine("          Please fix it, and retry.");
  kit::base::Halt(0);
}

// Only the lower-case letters and ESC act; after the greetings screen its closing
// key is tried as "l" or "a" before the menu comes back.
void RunBoard() {
  RequestRecord = {};
  CheckDataFile();
  for (;;) {
    DrawMenu();
    if (MenuKey == kit::input::key::kEsc) LeaveByPrompt();
    if (MenuKey == 'q') LeaveByQuit();
    if (MenuKey == 'g') ShowGreetings();
    if (MenuKey == 'l') ShowRequestList();
    if (MenuKey == 'a') RunAddForm();
  }
}

}  // namespace door

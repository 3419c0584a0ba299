// The request list: one stored request per screen over the background.
#include "door/board.h"
#include "door/request_file.h"
#include "kit/base/runtime.h"
#include "kit/input/keys.h"
#include "kit/output/output.h"
#include "kit/output/show_file.h"

namespace door {

// One screen per request over the shared background; ENTER goes on, and the
// screen after the last request ends the door.
void ShowRequestList() {
  using kit::output::GotoXY;
  using kit::output::SetColor;
  using kit::output::WriteLine;
  OpenForList();
  for (;;) {
    ReadRequest();
    kit::output::ClearScreen();
    SetColor(8);
    kit::output::ShowFile("QOR!REQ.ANS", true);
    SetColor(3);
    WriteLine("   pRESS <@X05eNTER@X03> fOR tHE nEXT rEQUEST");
    GotoXY(16, 4);
    SetColor(13);
    WriteLine(RequestRecord.Author);
    GotoXY(51, 4);
    WriteLine(RequestRecord.Subject);
    for (int i = 1; i <= 5; ++i) {
      GotoXY(4, static_cast<uint8_t>(7 + i));
      WriteLine(RequestRecord.Text[i - 1]);
    }
    while (kit::input::GetKey() != kit::input::key::kEnter) {
    }
    if (AtEnd()) {
      WriteExitCredit();
      kit::base::Halt(0);
    }
  }
}

}  // namespace door

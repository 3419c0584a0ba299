// The add form: the background screen, the seven fields typed in, the save.
#include "door/board.h"
#include "door/request_file.h"
#include "door/texts.h"
#include "kit/base/runtime.h"
#include "kit/input/line_editor.h"
#include "kit/output/output.h"
#include "kit/output/show_file.h"

namespace door {

namespace {

constexpr uint8_t kFieldFill = 250;  // the middle dot

}  // namespace

// The form over the shared background, the seven fields in order, then the save;
// a data file that cannot take the request is reported before the form.
void RunAddForm() {
  using kit::input::InputLine;
  using kit::output::GotoXY;
  using kit::output::SetColor;
  CheckWritable();
  kit::output::ClearScreen();
  SetColor(8);
  kit::output::ShowFile("QOR!REQ.ANS", true);
  GotoXY(16, 4);
  SetColor(13);
  InputLine(RequestRecord.Author, 23, false, false, kFieldFill);
  GotoXY(51, 4);
  InputLine(RequestRecord.Subject, 26, false, false, kFieldFill);
  for (int i = 1; i <= 5; ++i) {
    GotoXY(4, static_cast<uint8_t>(7 + i));
    InputLine(RequestRecord.Text[i - 1], 73, false, false, kFieldFill);
  }
  SaveRequest();
  kit::output::WriteLine("");
  SetColor(3);
  kit::output::WriteLine(kExitCredit);
  SetColor(7);
  kit::base::Halt(0);
}

}  // namespace door

#include "door/board.h"
#include "door/request_file.h"
#include "door/texts.h"
#include "kit/input/line_editor.h"
#include "kit/output/output.h"
#include "kit/output/show_file.h"
#include "kit/session/runtime.h"

namespace door {

namespace {

constexpr uint8_t kFieldFill = 250;  // the middle dot

// One field of the form, edited at its place on the background.
void EditField(std::string& field, uint8_t col, uint8_t row, uint8_t width) {
  kit::output::GotoXY(col, row);
  kit::input::InputLine(field, width, false, false, kFieldFill);
}

}  // namespace

// The form over the shared background, the seven fields in order, then the save.
void RunAddForm() {
  using kit::output::SetColor;
  kit::output::ClearScreen();
  SetColor(8);
  kit::output::ShowFile("QOR!REQ.ANS", true);
  kit::output::GotoXY(16, 4);
  SetColor(13);
  kit::input::InputLine(RequestRecord.Author, 23, false, false, kFieldFill);
  EditField(RequestRecord.Subject, 51, 4, 26);
  for (int i = 1; i <= 5; ++i) {
    EditField(RequestRecord.Text[i - 1], 4, static_cast<uint8_t>(7 + i), 73);
  }
  SaveRequest();
  kit::output::WriteLine("");
  SetColor(3);
  kit::output::WriteLine(kExitCredit);
  SetColor(7);
  kit::session::Halt(0);
}

}  // namespace door

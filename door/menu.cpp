// The menu screen and the reading of its command key.
#include <string>

#include "door/board.h"
#include "door/texts.h"
#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/input/keys.h"
#include "kit/output/output.h"
#include "kit/sysop/sysop.h"

namespace door {

uint8_t MenuKey = 0;

namespace {

using kit::output::SetColor;
using kit::output::WriteText;

// One item row of the box: frame, key in its brackets, label, frame, and the
// decoration that runs past column 80 into the next row.
struct MenuRow {
  char frame;
  char open, letter, close;
  std::string_view label;       // 21 characters
  std::string_view decoration;  // 12 characters
  std::string_view wrap;        // 35 characters
};

constexpr MenuRow kRows[4] = {
    {'|', '(', 'A', ')', "dd request           ", ". .  .     .",
     "                                . ."},
    {'+', '(', 'L', ')', "ist Requests         ", "o.o. .  .   ",
     "                                 .o"},
    {'+', '(', 'G', ')', "reethings            ", "oo.. .      ",
     "                             .  .oO"},
    {'|', '<', 'Q', '>', "Abort                ", "Oo. .  .    ",
     "                               . .o"},
};

void WriteChar(char c) { WriteText(std::string_view(&c, 1)); }

}  // namespace

std::string CentreText(std::string_view text, uint8_t width, char fill) {
  const size_t w = width;
  if (text.size() > w) return std::string(text.substr((text.size() - w) / 2, w));
  std::string out((w - text.size()) / 2, fill);
  out += text;
  out.resize(w, fill);
  return out;
}

// The rows are not ended by line ends: on an 80-column terminal each piece wraps
// into place, the title on row 6 and the box from column 24 to 56 below it.
void DrawMenu() {
  using kit::base::Session;
  // The fixed texts are built once; the title is copied into the room it kept.
  static const std::string status_title = " " + CentreText(kStatusCredit, 84, ' ');
  static const std::string title_row = "@X13" + std::string(kTitleCredit);
  Session.StatusTitle = status_title;
  kit::sysop::ShowStatusBar(9);

  kit::output::ClearScreen();
  kit::output::WriteLine("");
  SetColor(9);
  for (int i = 0; i < 4; ++i) kit::output::WriteLine("");

  WriteText("                        ");
  WriteText(title_row);
  WriteText("@X08            ");
  WriteText("@X01                             .    . ");
  WriteText("@X05+-------------------------------+ ");
  SetColor(1);
  WriteText(".  .       ");
  WriteText("                                  .");

  for (const MenuRow& row : kRows) {
    SetColor(5);
    WriteText(std::string(1, row.frame) + "       ");
    SetColor(7);
    WriteChar(row.open);
    SetColor(6);
    WriteChar(row.letter);
    SetColor(7);
    WriteChar(row.close);
    SetColor(3);
    WriteText(row.label);
    SetColor(5);
    WriteChar(row.frame);
    SetColor(1);
    WriteText(row.decoration);
    WriteText(row.wrap);
  }

  SetColor(5);
  WriteText("+-------------------------------+");
  SetColor(1);
  WriteText("o. ..       ");
  SetColor(5);
  WriteText("                                   Cmnd: ");
  SetColor(2);
  WriteText("[ ] ");
  SetColor(1);
  WriteText("- ");
  SetColor(5);
  WriteText(kMenuCredit);
  WriteText("@X13  ");
  WriteText("@X08            ");

  kit::output::GotoXY(31, 13);
  SetColor(3);
  MenuKey = kit::input::GetKey();
}

void LeaveByPrompt() {
  kit::output::ClearScreen();
  SetColor(11);
  kit::output::WriteLine("pRESS <@X05ENTER@X0B> tO qUiT bACK tO pC-eXPRESS...");
  SetColor(7);
  while (kit::input::GetKey() != kit::input::key::kEnter) {
  }
  kit::base::Halt(0);
}

void WriteExitCredit() {
  kit::output::WriteLine("");
  SetColor(3);
  for (int i = 0; i < 11; ++i) kit::output::NewLine();
  kit::output::WriteLine(kExitCredit);
}

void LeaveByQuit() {
  WriteExitCredit();
  kit::base::Halt(0);
}

}  // namespace door

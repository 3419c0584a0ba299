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
// into place, the title on row 6 and the box from column 24 to 56 below it. The
// pieces are put together and go out as one text.
void DrawMenu() {
  using kit::base::Session;
  // The fixed texts are built once; the title is copied into the room it kept.
  static const std::string status_title = " " + CentreText(kStatusCredit, 84, ' ');
  static const std::string title_row = "@X13" + std::string(kTitleCredit);
  Session.StatusTitle = status_title;
  kit::sysop::ShowStatusBar(9);

  kit::output::ComposedText menu;
  auto text = [&menu](std::string_view t) { menu.AddText(t); };
  auto color = [&menu](uint8_t attr) { menu.AddColor(attr); };
  auto letter = [&menu](char c) { menu.AddText(std::string_view(&c, 1)); };

  menu.AddClearScreen();
  menu.AddLine("");
  color(9);
  for (int i = 0; i < 4; ++i) menu.AddLine("");

  text("                        ");
  text(title_row);
  text("@X08            ");
  text("@X01                             .    . ");
  text("@X05+-------------------------------+ ");
  color(1);
  text(".  .       ");
  text("                                  .");

  for (const MenuRow& row : kRows) {
    color(5);
    const char frame_run[8] = {row.frame, ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    text(std::string_view(frame_run, sizeof frame_run));
    color(7);
    letter(row.open);
    color(6);
    letter(row.letter);
    color(7);
    letter(row.close);
    color(3);
    text(row.label);
    color(5);
    letter(row.frame);
    color(1);
    text(row.decoration);
    text(row.wrap);
  }

  color(5);
  text("+-------------------------------+");
  color(1);
  text("o. ..       ");
  color(5);
  text("                                   Cmnd: ");
  color(2);
  text("[ ] ");
  color(1);
  text("- ");
  color(5);
  text(kMenuCredit);
  text("@X13  ");
  text("@X08            ");

  menu.AddGotoXY(31, 13);
  color(3);
  menu.Write();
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

// The greetings screen.
#include <string>
#include <string_view>

#include "door/board.h"
#include "kit/input/keys.h"
#include "kit/output/output.h"

namespace door {

namespace {

// The box, "~" standing for the middle dot of code page 437. Each line shows 68
// characters once its colour codes are taken out.
constexpr std::string_view kBox[9] = {
    "   .---------------------------------------------------------------.",
    "   | ~~~~~~~~~~~~~~~~~~~~@X0B~G~R~E~E~T~H~I~N~G~S~@X01~~~~~~~~~~~~~~~~~~~~ |",
    "   | ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~ |",
    "   | ~~~~~~~~~~~@X05* @X03tarvi for beta testing some doors!@X01~~~~~~~~~~~~~~ |",
    "   | ~~~~~~~~~~~@X05* @X03and all the members of kalvoxia!@X01~~~~~~~~~~~~~~~~ |",
    "   | ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~ |",
    "   | ~~~~~~~~~~@X05* LOOK OUT FOR MORE DOORS FROM QOR SOON! *@X01~~~~~~~~~ |",
    "   | ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~ |",
    "   `---------------------------------------------------------------'",
};

constexpr char kMiddleDot = '\xFA';

}  // namespace

// Runs when RunBoard has already passed its tests for ESC, "q" and "g", so those keys merely close
// this screen here, and the next DrawMenu overwrites MenuKey.
void ShowGreetings() {
  using kit::output::WriteLine;
  kit::output::ClearScreen();
  // The box rows carry colour codes only around their highlighted parts and switch back with @X01,
  // so the frame and the dots before the first code depend on this colour.
  kit::output::SetColor(1);
  for (int i = 0; i < 3; ++i) kit::output::NewLine();
  for (std::string_view line : kBox) {
    std::string text(line);
    for (char& c : text) {
      // One byte replaces one byte and no colour code contains "~", so the row widths and the
      // codes survive the swap.
      if (c == '~') c = kMiddleDot;
    }
    WriteLine(text);
  }
  // Without this the prompt would keep colour 1, left in force by the box.
  kit::output::SetColor(3);
  WriteLine("");
  WriteLine("   pRESS aNY kEY tO cONTiNUE...");
  MenuKey = kit::input::GetKey();
}

}  // namespace door

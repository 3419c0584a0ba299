// The usage text shown when the door is started without its drop files.
#include "door/usage.h"

#include <string>
#include <string_view>

#include "kit/console/console.h"

namespace door {

namespace {

// Our own logo: "#" is a full block, "1" to "3" the three shades of code page 437.
constexpr std::string_view kLogo[11] = {
    "111111111111111111111111111111111111111111111111111111111111111111111111111111",
    "222222222222222222222222222222222222222222222222222222222222222222222222222222",
    "333                     #####       #####      ######                      333",
    "333                    ##   ##     ##   ##     ##   ##                     333",
    "333                    ##   ##     ##   ##     ##   ##                     333",
    "333                    ##   ##     ##   ##     ######                      333",
    "333                    ## # ##     ##   ##     ##  ##                      333",
    "333                    ##  ###     ##   ##     ##   ##                     333",
    "333                     ##### #     #####      ##   ##                     333",
    "222222222222222222222222222222222222222222222222222222222222222222222222222222",
    "111111111111111111111111111111111111111111111111111111111111111111111111111111",
};

// A logo row in code page 437.
std::string LogoRow(std::string_view row) {
  std::string out(row);
  for (char& c : out) {
    if (c == '#') c = '\xDB';
    if (c >= '1' && c <= '3') c = static_cast<char>(0xB0 + (c - '1'));
  }
  return out;
}

constexpr std::string_view kPresentation =
    " QOR Wishboard v1.o - a request board for your callers, from the QOR crew  ";

// A shaded-block border row of 78 characters.
std::string BorderRow() {
  std::string row;
  static constexpr char kShades[] = "\xB0\xB1\xB2\xB1";
  for (int i = 0; i < 78; ++i) row += kShades[i % 4];
  return row;
}

}  // namespace

void ShowUsageScreen() {
  kit::console::Console& con = kit::console::Local();
  con.ClearPlain();
  con.SetPlainColor(8);
  for (std::string_view row : kLogo) con.WriteLine(LogoRow(row));
  con.WriteLine("");
  con.SetPlainColor(7);
  con.WriteLine(kPresentation);
  con.SetPlainColor(8);
  con.WriteLine("");
  con.WriteLine(BorderRow());
  con.WriteLine(BorderRow());
  // Two rows that reach the 80th column, so the terminal wraps them by itself.
  con.WritePlain("   ");
  con.SetPlainColor(7);
  con.WritePlain("Usage:  QOR!REQ.EXE [-Nx] (x = nodenumber)                          ");
  con.SetPlainColor(8);
  con.WritePlain(" ");
  con.WritePlain("        ");
  con.SetPlainColor(7);
  con.WritePlain("   Ex:     QOR!REQ.EXE -N1 or use the batchfile with -N%1                ");
  con.SetPlainColor(8);
  con.WritePlain(" ");
  con.WriteLine("      " + BorderRow());
  con.WriteLine(BorderRow());
}

}  // namespace door

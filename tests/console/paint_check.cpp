// A small program for the check on a real terminal: a screen drawn through the local
// echo under a two-row status bar, a wait for one key, a plain line, then the end
// through the exit chain, as a door ends. With PAINT_CHECK_PID set, its process id
// goes into that file, so that a test can send it signals.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kit/base/runtime.h"
#include "kit/console/console.h"
#include "kit/console/screen.h"
#include "kit/output/local_screen.h"
#include "kit/serial/waits.h"
#include "kit/session/session.h"

int main(int argc, char** argv) {
  kit::session::SetCommandLine(argc, argv);
  if (const char* pid_file = std::getenv("PAINT_CHECK_PID"))
    std::ofstream(pid_file) << getpid() << "\n";
  return kit::base::RunProgram(kit::session::InitialiseLayers, [] {
    using namespace kit;
    console::TextScreen& s = console::Screen();
    const std::string bar = " Status bar row one";
    for (int c = 1; c <= 80; ++c) {
      s.PokeScreen(c, 1, static_cast<uint8_t>(c <= static_cast<int>(bar.size()) ? bar[c - 1] : ' '),
                   0x70);
      s.PokeScreen(c, 2, static_cast<uint8_t>(c == 1 ? 0xB0 : ' '), 0x70);
    }
    s.SetWindow(3, 25);
    output::LocalWrite(
        "\x1b[2J\x1b[0;1;37;44m\x1b[6;25HQOR Wishboard\x1b[0m"
        "\x1b[7;24H\xDA\xC4\xC4\xBF\x1b[13;24HCmnd: [ ]\x1b[13;31H");
    console::Console& con = console::Local();
    while (!con.KeyWaiting()) serial::GiveUpTimeSlice();
    int first = con.ReadKeyByte();
    int second = first == 0 ? con.ReadKeyByte() : 0;
    con.WriteLine("paint check key " + std::to_string(first) + " " + std::to_string(second));
  });
}

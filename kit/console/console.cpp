// The console in use, the headless console and the choice between it and the
// terminal painter.
#include "kit/console/console.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/base/colours.h"
#include "kit/console/cp437.h"
#include "kit/console/screen.h"
#include "kit/console/terminal.h"

namespace kit::console {

namespace {

// The console until the start-up or a test picks one.
HeadlessConsole& DefaultConsole() {
  static HeadlessConsole console;
  return console;
}

Console* current = nullptr;
Console* host_terminal = nullptr;  // the painter InitialiseConsole picked, if any

// All of s to fd, unless the descriptor fails.
void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Whether the user's locale takes UTF-8 (looked at once). The locale is loaded on
// its own, not made the process's: the painter sets the process's locale itself,
// and nothing else here depends on it.
bool LocaleIsUtf8() {
  static const bool utf8 = [] {
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return false;  // not installed: plain C
    const char* cs = nl_langinfo_l(CODESET, user);
    bool yes = cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
    freelocale(user);
    return yes;
  }();
  return utf8;
}

// Whether two descriptors lead to the same terminal device or the same file.
bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  if (a < 0 || b < 0 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

CallerLine caller;

void SetCallerLine(const CallerLine& line) { caller = line; }

bool CallerLineOn(int fd) {
  return caller.stdio || SameFile(fd, caller.in_fd) || SameFile(fd, caller.out_fd);
}

// Keeps a console a test has installed. On a terminal, the console that paints the
// screen there once the session writes to it; plain output until then.
void InitialiseConsole() {
  if (current != nullptr) return;
  if (isatty(STDOUT_FILENO) == 1) {
    static TerminalConsole terminal(STDOUT_FILENO, STDIN_FILENO);
    current = host_terminal = &terminal;
  }
}

void SoundBells(TextScreen& screen) {
  for (; screen.bells > 0; --screen.bells) {
    Local().Tone(800, 100);
    Local().Tone(0, 0);
  }
}

Console& Local() { return current ? *current : DefaultConsole(); }
void SetLocal(Console* console) { current = console; }
bool HostConsoleInUse() {
  return current == nullptr || current == &DefaultConsole() || current == host_terminal;
}

// Plain output to out_fd; colours only if it is a terminal.
HeadlessConsole::HeadlessConsole(int out_fd) : fd_(out_fd) {}

// What the output is, asked at the first output: a session that writes no plain
// line (the usual one) never loads the locale, and none waits for it before its
// first screen.
void HeadlessConsole::LookAtOutput() {
  if (looked_) return;
  looked_ = true;
  tty_ = isatty(fd_) == 1;
  utf8_ = LocaleIsUtf8();
}

// Code page 437 text, as UTF-8 where the locale wants it. The console's lines quote
// drop files and callers, so only line ends act as controls, and a bell written as
// a line of its own (the kit's); every other control byte shows as its glyph (UTF-8)
// or as ^X (other locales).
// Plain output never goes onto the caller's line: with the caller on standard
// output it goes to standard error instead.
void HeadlessConsole::WritePlain(std::string_view text) {
  LookAtOutput();
  int fd = fd_ == STDOUT_FILENO && CallerLineOn(fd_) ? STDERR_FILENO : fd_;
  const bool bell_line = text.find_first_not_of("\a\r\n") == std::string_view::npos;
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  size_t run = 0;  // where the text since the last control that acts began
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    const char c = end ? '\0' : text[i];
    if (!end && c != '\r' && c != '\n' && !(c == '\a' && bell_line)) continue;
    std::string_view piece = text.substr(run, i - run);
    if (utf8_) {
      out += Cp437ToTerminal(piece);
    } else {
      for (unsigned char b : piece) {
        if (b < 0x20 || b == 0x7F) {
          out += '^';
          out += static_cast<char>(b ^ 0x40);
        } else {
          out += static_cast<char>(b);
        }
      }
    }
    if (!end) out += c;
    run = i + 1;
  }
  WriteAll(fd, out);
}

// A PC attribute as an SGR sequence, on a terminal only.
void HeadlessConsole::SetPlainColor(uint8_t attr) {
  LookAtOutput();
  if (!tty_) return;
  std::string sgr = "\x1b[0;";
  if (attr & 0x08) sgr += "1;";
  if (attr & 0x80) sgr += "5;";
  sgr += '3';
  sgr += base::kColorOrder[attr & 7];
  sgr += ";4";
  sgr += base::kColorOrder[(attr >> 4) & 7];
  sgr += 'm';
  WriteAll(fd_, sgr);
  coloured_ = true;
}

// Clears a terminal for plain output.
void HeadlessConsole::ClearPlain() {
  LookAtOutput();
  if (tty_) WriteAll(fd_, "\x1b[2J\x1b[H");
}

// Plain colours back to the terminal's own.
void HeadlessConsole::Restore() {
  if (coloured_) WriteAll(fd_, "\x1b[0m");
  coloured_ = false;
}

}  // namespace kit::console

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

// Whether fd leads to the terminal device at path.
bool OnDevice(int fd, const std::string& path) {
  struct stat sf {
  }, sp{};
  if (path.empty() || fd < 0 || fstat(fd, &sf) != 0 || stat(path.c_str(), &sp) != 0) return false;
  return S_ISCHR(sf.st_mode) && S_ISCHR(sp.st_mode) && sf.st_rdev == sp.st_rdev;
}

// The caller's line as start-up last named it, and where console lines go when
// nothing else may show them.
struct CallerState {
  CallerLine line;
  LineSink* sink = nullptr;
};
CallerState caller;

// The longest start of a line kept for the sink before it goes as it stands.
constexpr size_t kDivertRoom = 1024;

}  // namespace

void SetCallerLine(const CallerLine& line) { caller.line = line; }

// With the caller on stdio the console's own descriptors are the caller's, except
// standard error, which is when it leads where standard input or output does
// (xinetd, systemd's Accept=yes): a BBS may well give it to the sysop's log.
bool CallerLineOn(int fd) {
  if (fd < 0) return false;
  const CallerLine& line = caller.line;
  if (line.stdio &&
      (fd != STDERR_FILENO || SameFile(fd, STDIN_FILENO) || SameFile(fd, STDOUT_FILENO)))
    return true;
  return SameFile(fd, line.in_fd) || SameFile(fd, line.out_fd) || OnDevice(fd, line.device);
}

void SetLineSink(LineSink* sink) { caller.sink = sink; }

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
  tty_[0] = isatty(fd_) == 1;
  tty_[1] = isatty(STDERR_FILENO) == 1;
  utf8_ = LocaleIsUtf8();
}

// Where plain output goes now: the console's descriptor, else standard error, else
// nowhere (-1), whichever first is not the caller's line. Asked at each output,
// since start-up learns the line as it goes.
int HeadlessConsole::TargetFd() {
  if (!CallerLineOn(fd_)) return fd_;
  if (fd_ == STDOUT_FILENO && !CallerLineOn(STDERR_FILENO)) return STDERR_FILENO;
  return -1;
}

// Bytes for the terminal to fd, which must be a terminal.
void HeadlessConsole::WriteTo(int fd, std::string_view bytes) {
  bool tty = fd == fd_ ? tty_[0] : fd == STDERR_FILENO && tty_[1];
  if (tty) WriteAll(fd, bytes);
}

// Plain text kept until its line ends, then each line handed to the sink without
// its end; an endless line goes when it fills the room.
void HeadlessConsole::Divert(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    diverted_.append(text.substr(0, nl));
    if (nl == std::string_view::npos && diverted_.size() < kDivertRoom) return;
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!diverted_.empty() && diverted_.back() == '\r') diverted_.pop_back();
    if (caller.sink != nullptr) caller.sink->TakeLine(diverted_);
    diverted_.clear();
  }
}

// Code page 437 text, as UTF-8 where the locale wants it. The console's lines quote
// drop files and callers, so only line ends act as controls, and a bell written as
// a line of its own (the kit's); every other control byte shows as its glyph (UTF-8)
// or as ^X (other locales). Plain output never goes onto the caller's line (see
// TargetFd).
void HeadlessConsole::WritePlain(std::string_view text) {
  LookAtOutput();
  int fd = TargetFd();
  if (fd < 0) {
    Divert(text);
    return;
  }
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
  int fd = TargetFd();
  if (fd < 0) return;
  std::string sgr = "\x1b[0;";
  if (attr & 0x08) sgr += "1;";
  if (attr & 0x80) sgr += "5;";
  sgr += '3';
  sgr += base::kColorOrder[attr & 7];
  sgr += ";4";
  sgr += base::kColorOrder[(attr >> 4) & 7];
  sgr += 'm';
  WriteTo(fd, sgr);
  if (fd == fd_ ? tty_[0] : tty_[1]) coloured_fd_ = fd;
}

// Clears a terminal for plain output.
void HeadlessConsole::ClearPlain() {
  LookAtOutput();
  int fd = TargetFd();
  if (fd >= 0) WriteTo(fd, "\x1b[2J\x1b[H");
}

// Plain colours back to the terminal's own, and a line still on its way to the sink
// sent as it stands.
void HeadlessConsole::Restore() {
  if (coloured_fd_ >= 0 && !CallerLineOn(coloured_fd_)) WriteAll(coloured_fd_, "\x1b[0m");
  coloured_fd_ = -1;
  if (!diverted_.empty()) Divert("\n");
}

}  // namespace kit::console

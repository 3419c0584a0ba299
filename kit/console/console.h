// The host side of the node's local console: plain console output, the sysop's
// keyboard, and the painter of the local text screen. A test puts a fake here.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kit::console {

class Console {
 public:
  virtual ~Console() = default;

  // Plain console output (code page 437, CR LF line ends): messages from before a
  // session exists and the kit's own console lines such as "No carrier...".
  virtual void WritePlain(std::string_view text) = 0;
  // Colour for plain output, a PC attribute; shown only where the console can.
  virtual void SetPlainColor(uint8_t attr) = 0;
  // Clears the screen for plain output.
  virtual void ClearPlain() = 0;

  // Keyboard, as DOS reads it: an ordinary key is one byte, an extended key is 0
  // followed by its PC scan code.
  virtual bool KeyWaiting() = 0;
  // The next keyboard byte; 0 when nothing waits (callers test KeyWaiting first).
  virtual uint8_t ReadKeyByte() = 0;
  // Throws away every key typed ahead.
  virtual void DiscardKeys() = 0;
  // Descriptor to poll for keys, -1 when the console has no keyboard.
  virtual int KeyboardFd() = 0;
  // Most descriptors a console offers to one wait.
  static constexpr int kMaxPollFds = 8;
  // What a key wait polls for the console: fills at most room entries of fds (the
  // keyboard, and whatever else brings keys or wants service) and returns how many.
  virtual int AddPollFds(pollfd* fds, int room) {
    int kb = KeyboardFd();
    if (kb < 0 || room < 1) return 0;
    fds[0] = {kb, POLLIN, 0};
    return 1;
  }
  // The entries AddPollFds filled, as the poll left them: the console serves what
  // became ready (the keyboard itself is read later, through KeyWaiting).
  virtual void TakePollEvents(const pollfd* fds, int n) {
    (void)fds;
    (void)n;
  }
  // Whether keys can arrive that KeyboardFd does not announce, so that a wait
  // must wake every tick to look for them.
  virtual bool KeysNeedLooking() { return KeyboardFd() < 0; }
  // The shift flags of the key last read, laid out as the BIOS keeps them (bit 0
  // right Shift, bit 1 left Shift, bit 2 Ctrl, bit 3 Alt); the sysop console tells
  // Shift+cursor from a plain cursor key by them.
  virtual uint8_t ShiftFlags() { return 0; }

  // The local text screen model changed; paint it when due (batched, never per byte).
  virtual void ScreenChanged() = 0;
  // Paints what is pending now; called before any wait.
  virtual void Flush() = 0;
  // Milliseconds until the console wants a wait to end so that it can paint (a
  // terminal's size is looked at); -1 when it never does.
  virtual int NextPaintMs() { return -1; }
  // A tone of hz for ms (0 hz is silence).
  virtual void Tone(int hz, int ms) = 0;
  // Puts the terminal back as it was found.
  virtual void Restore() = 0;

  // One plain output call for the line and its end, so a console line is one write.
  void WriteLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    WritePlain(line);
  }
};

class TextScreen;

// Sounds, on the console in use, the BELs the screen's text writer has met and
// clears their count: the console's own beep, then silence, for each.
void SoundBells(TextScreen& screen);

// The console in use; a headless one until the start-up picks another.
Console& Local();
// Replaces the console (tests, the terminal painter); null puts the default back.
void SetLocal(Console* console);
// Whether the console in use is the one this host gave the process (headless, or
// the terminal painter), not one a test installed.
bool HostConsoleInUse();

// Where the caller's line is, as start-up learns it from the line layer, so that
// neither paint nor plain output goes there.
struct CallerLine {
  int in_fd = -1, out_fd = -1;  // the line's descriptors (open, or named by fd:N)
  bool stdio = false;           // the line is (or will be) the process's stdio
  std::string device;           // the tty path the line is (or will be) opened on
};
void SetCallerLine(const CallerLine& line);
// Whether the console's descriptor fd is the caller's: the caller's stdio, or fd
// leading to the same terminal, socket or file as the line (a copy of it on
// standard error included).
bool CallerLineOn(int fd);

// Where console lines go when every descriptor the console could show them on is
// the caller's line (start-up puts the session log here); without one they go
// nowhere.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // One console line, code page 437, without its line end.
  virtual void TakeLine(std::string_view line) = 0;
};
void SetLineSink(LineSink* sink);

// Picks the console for this run (the start-up's first layer): on a terminal, one
// that paints the screen there once the session writes to it (see terminal.h).
void InitialiseConsole();

// A console with no keyboard whose plain output goes to standard output: code page
// 437 as UTF-8 when the locale is UTF-8, colours as SGR only on a terminal. When
// standard output is the caller's line it goes to standard error, and when that is
// too, line by line to the line sink. The local screen stays in memory.
class HeadlessConsole : public Console {
 public:
  explicit HeadlessConsole(int out_fd = 1);
  void WritePlain(std::string_view text) override;
  void SetPlainColor(uint8_t attr) override;
  void ClearPlain() override;
  bool KeyWaiting() override { return false; }
  uint8_t ReadKeyByte() override { return 0; }
  void DiscardKeys() override {}
  int KeyboardFd() override { return -1; }
  bool KeysNeedLooking() override { return false; }
  void ScreenChanged() override {}
  void Flush() override {}
  void Tone(int, int) override {}
  void Restore() override;

 private:
  void LookAtOutput();
  int TargetFd();
  void Divert(std::string_view text);
  void WriteTo(int fd, std::string_view bytes);

  int fd_;
  bool looked_ = false;  // the tty answers and utf8_ hold answers
  bool tty_[2] = {};     // fd_ and standard error are terminals
  bool utf8_ = false;
  int coloured_fd_ = -1;  // where colours were set, to be put back
  std::string diverted_;  // the start of a line on its way to the sink
};

}  // namespace kit::console

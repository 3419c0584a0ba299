#include <poll.h>

#include "kit/console/console.h"
#include "kit/input/input.h"
#include "kit/serial/clock.h"
#include "kit/serial/port.h"
#include "kit/serial/timers.h"
#include "kit/session/runtime.h"
#include "kit/session/session.h"
#include "kit/session/session_info.h"

namespace kit::input {

using session::Session;

namespace {

// How long GetKey waits after a lone ESC from the caller for the rest of a sequence.
constexpr int kEscapeWindowMs = 100;


// Whether the caller's line is polled for keys in this session.
bool LineInUse() { return !Session.LocalMode && session::Port != nullptr; }

// Blocks for at most ms until the local keyboard (and, with line, the caller's
// line) has input or a lost-carrier signal arrives; never spins.
void WaitForInput(int ms, bool line) {
  pollfd fds[3];
  int n = 0;
  if (int sig = session::SignalFd(); sig >= 0) fds[n++] = {sig, POLLIN, 0};
  if (line) {
    if (int fd = serial::PortPollFd(session::Port); fd >= 0) fds[n++] = {fd, POLLIN, 0};
  }
  if (int kb = console::Local().KeyboardFd(); kb >= 0) fds[n++] = {kb, POLLIN, 0};
  serial::TheClock().Wait(fds, n, ms);
  session::CheckSignals();
}

// The next byte from the local keyboard, waiting for it when none is there yet.
uint8_t NextKeyboardByte() {
  console::Console& con = console::Local();
  while (!con.KeyWaiting()) WaitForInput(55, false);
  return con.ReadKeyByte();
}

// After a lone ESC from the caller: true when another key (from either side)
// arrives within the escape window. The window is measured on the clock and spent
// in poll, and a key at its very end still counts.
bool KeyWithinEscapeWindow() {
  bool line = LineInUse();
  if (line) serial::PushOutput(session::Port);
  console::Local().Flush();
  const uint64_t start = serial::MsOfDay();
  for (;;) {
    if (KeyAvailable()) return true;
    const uint64_t now = serial::MsOfDay();
    const uint64_t passed = now >= start ? now - start : now + 86400000 - start;  // midnight
    if (passed >= static_cast<uint64_t>(kEscapeWindowMs)) return false;
    WaitForInput(static_cast<int>(kEscapeWindowMs - passed), line);
  }
}

// The local keys typed ahead are thrown away after each key.
void DiscardLocalKeys() { console::Local().DiscardKeys(); }

// The key code of the caller's ESC "[" letter sequence, 0 when it is none of them.
uint8_t CursorSequenceCode(uint8_t letter) {
  switch (letter >= 'a' && letter <= 'z' ? letter - 32 : letter) {
    case 'A': return key::kUp;
    case 'B': return key::kDown;
    case 'C': return key::kRight;
    case 'D': return key::kLeft;
    case 'H': return key::kHome;
    case 'K': return key::kEnd;
    default: return 0;
  }
}

}  // namespace

// Maps the PC scan code of an extended key into the one-byte key code space.
uint8_t ExtendedKeyCode(uint8_t s) {
  bool high = s == 0x0F || (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) ||
              (s >= 0x2C && s <= 0x32) || (s >= 0x3B && s <= 0x44) ||
              (s >= 0x47 && s <= 0x49) || s == 0x4B || s == 0x4D || (s >= 0x4F && s <= 0x7F);
  if (high) return static_cast<uint8_t>(s + 0x80);
  if (s >= 0x80 && s <= 0x8C) return static_cast<uint8_t>(s + 6);
  return s;
}

// One local keystroke as a key code: a plain byte as it is, an extended key by
// its scan code.
uint8_t ReadLocalKey() {
  uint8_t c = NextKeyboardByte();
  if (c != 0) return c;
  return ExtendedKeyCode(NextKeyboardByte());
}

// True when a key waits locally or, in a remote session, on the caller's line.
bool KeyAvailable() {
  if (console::Local().KeyWaiting()) return true;
  return LineInUse() && serial::CharReady(session::Port);
}

// One key from either side, with the caller's cursor sequences decoded.
uint8_t GetKey() {
  uint8_t k = WaitKey();
  if (!RemoteKey || k != key::kEsc) {
    DiscardLocalKeys();
    return k;
  }
  if (!KeyWithinEscapeWindow()) {
    DiscardLocalKeys();
    return key::kEsc;
  }
  uint8_t second = WaitKey();
  if (second != '[') {
    DiscardLocalKeys();
    return second;
  }
  uint8_t third = WaitKey();
  if (uint8_t code = CursorSequenceCode(third); code != 0) return code;
  DiscardLocalKeys();
  return third;
}

}  // namespace kit::input

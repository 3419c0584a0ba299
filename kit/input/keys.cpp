// Key reading: the caller's cursor sequences, the escape window, local keys.
#include "kit/input/keys.h"

#include "kit/base/ticks.h"
#include "kit/console/console.h"
#include "kit/input/wait_key.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"
#include "kit/serial/waits.h"

namespace kit::input {

namespace {

// How long GetKey waits after a lone ESC from the caller for the rest of a sequence.
constexpr int kEscapeWindowMs = 100;

// Blocks for at most ms until the local keyboard (and, with line, the caller's
// line) has input or a lost-carrier signal arrives; never spins.
void WaitForInput(int ms, bool line) { serial::WaitForEvents(ms, line, false, true); }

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
  bool line = serial::LineInUse();
  if (line) serial::PushOutput(serial::Port);
  console::Local().Flush();
  const uint64_t start = base::MsOfDay();
  for (;;) {
    if (KeyAvailable()) return true;
    const uint64_t passed = base::MsSince(start);
    if (passed >= static_cast<uint64_t>(kEscapeWindowMs)) return false;
    WaitForInput(static_cast<int>(kEscapeWindowMs - passed), line);
  }
}

// The local keys typed ahead are thrown away after each key.
void DiscardLocalKeys() { console::Local().DiscardKeys(); }

// The key code of the caller's ESC "[" letter sequence, 0 when it is none of them.
uint8_t CursorSequenceCode(uint8_t letter) {
  switch (letter >= 'a' && letter <= 'z' ? letter - 32 : letter) {
    case 'A':
      return key::kUp;
    case 'B':
      return key::kDown;
    case 'C':
      return key::kRight;
    case 'D':
      return key::kLeft;
    case 'H':
      return key::kHome;
    case 'K':
      return key::kEnd;
    default:
      return 0;
  }
}

}  // namespace

// Maps the PC scan code of an extended key into the one-byte key code space.
uint8_t ExtendedKeyCode(uint8_t s) {
  bool high = s == 0x0F || (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) ||
              (s >= 0x2C && s <= 0x32) || (s >= 0x3B && s <= 0x44) || (s >= 0x47 && s <= 0x49) ||
              s == 0x4B || s == 0x4D || (s >= 0x4F && s <= 0x7F);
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
  return serial::LineInUse() && serial::CharReady(serial::Port);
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

// Key reading: the caller's key sequences, the escape window, local keys.
#include "kit/input/keys.h"

#include <algorithm>

#include "kit/base/ticks.h"
#include "kit/console/console.h"
#include "kit/input/wait_key.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"
#include "kit/serial/waits.h"

namespace kit::input {

bool CharacterKey = false;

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

// DEL, which most terminals of today send for the Backspace key.
constexpr uint8_t kAsciiDel = 0x7F;

// The caller's keys sent as escape sequences, in one table for every line: ESC "["
// or ESC "O" with a letter (the letter compared in upper case; parameters such as
// xterm's modifiers in ESC [1;5C do not count), and the VT220 editing keys as
// ESC "[" number "~". A sequence the table lacks is no key at all.
struct SequenceKey {
  uint8_t number;  // the first parameter of a "~" sequence; 0 for a letter
  uint8_t final_byte;
  uint8_t code;
};
constexpr SequenceKey kSequenceKeys[] = {
    {0, 'A', key::kUp},   {0, 'B', key::kDown}, {0, 'C', key::kRight}, {0, 'D', key::kLeft},
    {0, 'H', key::kHome}, {0, 'K', key::kEnd},  {0, 'F', key::kEnd},   {1, '~', key::kHome},
    {7, '~', key::kHome}, {4, '~', key::kEnd},  {8, '~', key::kEnd},   {3, '~', key::kDel},
};

// The parameter (and intermediate) bytes and the final bytes of a key sequence.
bool IsParameterByte(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
bool IsFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// The key code of a complete sequence by its final byte and first parameter; 0 when
// the table has none.
uint8_t SequenceCode(uint8_t final_byte, int first_number) {
  if (final_byte >= 'a' && final_byte <= 'z') final_byte = static_cast<uint8_t>(final_byte - 32);
  const int number = final_byte == '~' ? first_number : 0;
  for (const SequenceKey& k : kSequenceKeys) {
    if (k.final_byte == final_byte && k.number == number) return k.code;
  }
  return 0;
}

// Reads the rest of a sequence after ESC "[" or ESC "O", each byte in a wait of its
// own. A complete one gives its code (0: none, swallowed whole); a byte that cannot
// belong to it ends it unfinished and is handed back in next, to be taken afresh.
uint8_t ReadSequence(uint8_t& next) {
  int number = 0;
  bool in_first = true;
  for (;;) {
    const uint8_t b = WaitKey();
    if (RemoteKey && IsFinalByte(b)) return SequenceCode(b, number);
    if (!RemoteKey || !IsParameterByte(b)) {
      next = b;
      return 0;
    }
    if (b >= '0' && b <= '9' && in_first) {
      number = std::min(number * 10 + (b - '0'), 1000);
    } else {
      in_first = false;
    }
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

// One key from either side: the caller's DEL is Backspace and its key sequences
// are decoded (an ESC alone counts only after the escape window); an unknown
// sequence is swallowed whole, so none types its tail into a field.
uint8_t GetKey() {
  uint8_t k = WaitKey();
  for (;;) {
    CharacterKey = false;
    if (!RemoteKey || k != key::kEsc) {
      DiscardLocalKeys();
      if (!RemoteKey) return k;
      CharacterKey = k >= 0x80 && serial::LineDecodesText(serial::Port);
      return k == kAsciiDel ? key::kBackspace : k;
    }
    if (!KeyWithinEscapeWindow()) {
      DiscardLocalKeys();
      return key::kEsc;
    }
    const uint8_t second = WaitKey();
    if (!RemoteKey || (second != '[' && second != 'O')) {
      k = second;  // the ESC is dropped; the key stands on its own
      continue;
    }
    uint8_t next = 0;
    if (uint8_t code = ReadSequence(next); code != 0) return code;
    k = next != 0 ? next : WaitKey();
  }
}

}  // namespace kit::input

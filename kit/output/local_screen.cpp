// The local echo: the kit's own ANSI emulator writing the local text screen.
#include "kit/output/local_screen.h"

#include <cstddef>

#include "kit/console/console.h"
#include "kit/console/screen.h"

namespace kit::output {

namespace {

constexpr uint8_t kEsc = 27, kBel = 7, kBs = 8, kLf = 10, kFf = 12, kCr = 13;
constexpr int kParams = 5, kDigits = 5, kMaxPending = 10;
constexpr int kRightEdge = 80, kBottomRow = 25;

enum class State : uint8_t { Normal, Escape, Bracket, Separator, Number };

// The interpreter's state, kept across texts so that a sequence may span them.
struct Emulator {
  State state = State::Normal;
  char digits[kParams][kDigits] = {};
  uint8_t digit_count[kParams] = {};
  int count = 1;  // number of the parameter being read, 1..5
  uint8_t pending[kMaxPending] = {};
  int pending_len = 0;
  bool reverse = false, bold = false, blink = false;
  int saved_col = 1, saved_row = 1;
  char shape = 'U';  // the last visible cursor shape set
};

Emulator emu;

// Bytes that the Normal state does not simply draw.
struct SpecialTable {
  bool is[256] = {};
  constexpr SpecialTable() {
    for (uint8_t c : {kEsc, kLf, kFf, kBel, kCr, kBs}) is[c] = true;
  }
};
constexpr SpecialTable kSpecial;
constexpr bool IsSpecial(uint8_t c) { return kSpecial.is[c]; }

// ANSI colour number to PC colour number.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A parameter's digits taken as a signed 16-bit number.
int ParameterValue(int digits) { return static_cast<int16_t>(static_cast<uint16_t>(digits)); }

uint8_t SwapHalves(uint8_t a) { return static_cast<uint8_t>((a << 4) | (a >> 4)); }

// The pending bytes through the text writer alone.
void WritePendingToWriter() {
  console::TextScreen& s = console::Screen();
  for (int i = 0; i < emu.pending_len; ++i) s.Put(emu.pending[i]);
  console::SoundBells(s);
}

// The pending bytes as a sequence with no meaning shows them: FF and BEL still act.
void ShowPending() {
  console::TextScreen& s = console::Screen();
  for (int i = 0; i < emu.pending_len; ++i) {
    uint8_t c = emu.pending[i];
    if (c == kFf) {
      s.ClearWindow();
    } else if (c == kBel) {
      LocalBeep();
    } else {
      s.Put(c);
    }
  }
}

// A move: below 1 counts as 1, then each coordinate is taken as a byte; the screen
// ignores a place outside the window.
void Move(int col, int row) {
  if (col < 1) col = 1;
  if (row < 1) row = 1;
  console::Screen().MoveTo(col & 0xFF, row & 0xFF);
}

// One parameter of a colour sequence applied to the attribute and the mode flags.
void Colour(int v) {
  console::TextScreen& s = console::Screen();
  uint8_t a = s.attr;
  if (emu.reverse) a = SwapHalves(a);
  uint8_t fore = a & 0x0F, back = a & 0xF0;
  switch (v) {
    case 0:
      a = 7;
      emu.reverse = emu.bold = emu.blink = false;
      break;
    case 1:
    case 4:
      emu.bold = true;
      break;
    case 5:
    case 6:
      emu.blink = true;
      break;
    case 7:
      emu.reverse = true;
      break;
    case 27:
      emu.reverse = false;
      break;
    case 8:
      a = 0;
      break;
    default:
      if (v >= 30 && v <= 37) {
        a = static_cast<uint8_t>(back + kPcColour[v - 30]);
      } else if (v >= 40 && v <= 47) {
        a = static_cast<uint8_t>(fore + 16 * kPcColour[v - 40]);
      }
  }
  if (emu.reverse) a = SwapHalves(a);
  if (emu.bold) a |= 0x08;
  if (emu.blink) a |= 0x80;
  s.attr = a;
}

// Erase in the window from (col1,row1) to (col2,row2), both included, in the
// current attribute; rows the window does not have are skipped; the cursor stays.
void Erase(int col1, int row1, int col2, int row2) {
  console::TextScreen& s = console::Screen();
  for (int r = row1; r <= row2; ++r) {
    s.ClearSpan(r, r == row1 ? col1 : 1, r == row2 ? col2 : kRightEdge);
  }
}

// The final bytes that the emulator acts on; any other one shows the sequence.
constexpr bool IsKnownFinal(uint8_t f) {
  switch (f) {
    case 'H': case 'f': case 'A': case 'B': case 'C': case 'D': case 'J': case 'K':
    case 'h': case 'l': case 'm': case 's': case 'u':
      return true;
    default:
      return false;
  }
}

// Carries out the sequence ended by final byte f, with its parameter values (1
// where defaulted) and the number of parameters read.
void Perform(uint8_t f, int* p, const bool* defaulted, int count) {
  if ((f == 'J' || f == 'K') && defaulted[0]) p[0] = 2;
  if (p[0] == 0 && (f == 'A' || f == 'B' || f == 'C' || f == 'D')) p[0] = 1;

  console::TextScreen& s = console::Screen();
  const int col = s.Col(), row = s.Row();
  switch (f) {
    case 'H':
    case 'f':
      Move(p[1], p[0]);
      break;
    case 'A':
      Move(col, row - p[0]);
      break;
    case 'B':
      Move(col, row + p[0]);
      break;
    case 'C':
      Move(col + p[0], row);
      break;
    case 'D':
      Move(col - p[0], row);
      break;
    case 'J':
      if (p[0] == 0) {
        Erase(col, row, kRightEdge, kBottomRow);
      } else if (p[0] == 1) {
        Erase(1, 1, col, row);
      } else if (p[0] == 2) {
        s.ClearWindow();
      }
      break;
    case 'K':
      if (p[0] == 0) {
        Erase(col, row, kRightEdge, row);
      } else if (p[0] == 1) {
        Erase(1, row, col, row);
      } else if (p[0] == 2) {
        Erase(1, row, kRightEdge, row);
      }
      break;
    case 'h':
    case 'l':
      break;
    case 'm':
      for (int i = 0; i < count; ++i) Colour(p[i]);
      break;
    case 's':
      emu.saved_col = col;
      emu.saved_row = row;
      break;
    case 'u':
      s.MoveTo(emu.saved_col, emu.saved_row);
      break;
    default:
      ShowPending();
  }
}

// The interpreter's step for one byte.
void Step(uint8_t c) {
  if (emu.pending_len < kMaxPending) emu.pending[emu.pending_len++] = c;
  console::TextScreen& s = console::Screen();
  switch (emu.state) {
    case State::Normal:
      if (c == kEsc) {
        emu.state = State::Escape;
      } else if (c == kLf) {
        uint8_t attr = s.attr;
        s.attr = attr & 0x0F;  // the row that scrolls in is black
        s.Put(kLf);
        s.attr = attr;
      } else if (c == kFf) {
        s.ClearWindow();
      } else if (c == kBel) {
        LocalBeep();
      } else {
        s.Put(c);
      }
      emu.pending_len = 0;
      break;
    case State::Escape:
      if (c == '[') {
        emu.state = State::Bracket;
      } else {
        WritePendingToWriter();
        AnsiReset();
      }
      break;
    case State::Bracket:
    case State::Separator:
    case State::Number:
      if (c >= '0' && c <= '9') {
        int i = emu.count - 1;
        if (emu.digit_count[i] < kDigits) emu.digits[i][emu.digit_count[i]++] = static_cast<char>(c);
        emu.state = State::Number;
      } else if (c == '=' || c == '?') {
        // ignored
      } else if (c == ';') {
        if (emu.state == State::Separator || ++emu.count > kParams) {
          WritePendingToWriter();
          AnsiReset();
        } else {
          emu.state = State::Separator;
        }
      } else {
        int p[kParams];
        bool defaulted[kParams];
        for (int i = 0; i < kParams; ++i) {
          defaulted[i] = emu.digit_count[i] == 0;
          int v = 0;
          for (int d = 0; d < emu.digit_count[i]; ++d) v = v * 10 + (emu.digits[i][d] - '0');
          p[i] = defaulted[i] ? 1 : ParameterValue(v);
        }
        Perform(c, p, defaulted, emu.count);
        AnsiReset();
      }
      break;
  }
}

// A whole ESC "[" sequence of the common kind (digits and separators, a final byte
// the emulator acts on) read straight from the text and carried out, as the steps
// would have done it. Returns the byte after it, or null when anything is unusual
// (the text ends first, more than 5 digits, a double separator, "=" or "?", a sixth
// parameter, a final byte that shows the sequence): the steps then take the bytes.
const uint8_t* FastSequence(const uint8_t* p, const uint8_t* end) {
  if (end - p < 3 || p[0] != kEsc || p[1] != '[') return nullptr;
  int values[kParams] = {1, 1, 1, 1, 1};
  bool defaulted[kParams] = {true, true, true, true, true};
  int count = 1, digits = 0, v = 0;
  bool after_separator = false;
  for (const uint8_t* q = p + 2; q < end; ++q) {
    uint8_t c = *q;
    if (c >= '0' && c <= '9') {
      if (++digits > kDigits) return nullptr;
      v = v * 10 + (c - '0');
      after_separator = false;
      continue;
    }
    if (digits > 0) {
      values[count - 1] = ParameterValue(v);
      defaulted[count - 1] = false;
    }
    if (c == ';') {
      if (after_separator || count == kParams) return nullptr;
      ++count;
      digits = v = 0;
      after_separator = true;
      continue;
    }
    if (!IsKnownFinal(c)) return nullptr;
    Perform(c, values, defaulted, count);
    return q + 1;
  }
  return nullptr;
}

}  // namespace

// The echo of one text: runs of glyphs and common sequences in one go, the rest
// byte by byte, then one notice to the console.
void LocalWrite(std::string_view text) {
  if (text.empty()) return;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto* end = p + text.size();
  console::TextScreen& s = console::Screen();
  while (p < end) {
    if (emu.state == State::Normal && !IsSpecial(*p)) {
      // A run of plain glyphs: the Normal state would draw each and keep nothing.
      const uint8_t* run = p;
      while (p < end && !IsSpecial(*p)) ++p;
      s.PutRun(run, static_cast<size_t>(p - run));
      continue;
    }
    const uint8_t* next = emu.state == State::Normal ? FastSequence(p, end) : nullptr;
    if (next == nullptr) {
      Step(*p);
      next = p + 1;
    }
    p = next;
  }
  console::Local().ScreenChanged();
}

// One byte on its own.
void EmulateChar(uint8_t c) {
  Step(c);
  console::Local().ScreenChanged();
}

// Ready for the next sequence.
void AnsiReset() {
  emu.state = State::Normal;
  emu.count = 1;
  for (auto& n : emu.digit_count) n = 0;
  emu.pending_len = 0;
}

// The emulator as at program start.
void ResetEmulator() {
  emu = Emulator{};
  AnsiReset();
}

// Two falling tones, then silence.
void LocalBeep() {
  console::Console& con = console::Local();
  con.Tone(400, 150);
  con.Tone(300, 100);
  con.Tone(0, 0);
}

// The shape shows on the screen; every visible one is remembered for ShowCursor.
void SetCursorShape(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter != 'B' && letter != 'H' && letter != 'U' && letter != 'N') return;
  if (letter != 'N') emu.shape = letter;
  console::TextScreen& s = console::Screen();
  s.cursor_shape = letter;
  s.cursor_moved = true;
}

void HideCursor() { SetCursorShape('N'); }
void ShowCursor() { SetCursorShape(emu.shape); }

}  // namespace kit::output

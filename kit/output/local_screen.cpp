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
constexpr bool IsSpecial(uint8_t c) {
  return c == kEsc || c == kLf || c == kFf || c == kBel || c == kCr || c == kBs;
}

// ANSI colour number to PC colour number.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t SwapHalves(uint8_t a) { return static_cast<uint8_t>((a << 4) | (a >> 4)); }

// The pending bytes through the text writer alone.
void WritePendingToWriter() {
  console::TextScreen& s = console::Screen();
  for (int i = 0; i < emu.pending_len; ++i) s.Put(emu.pending[i]);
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

// Carries out the sequence ended by final byte f.
void Perform(uint8_t f) {
  int p[kParams];
  bool defaulted[kParams];
  for (int i = 0; i < kParams; ++i) {
    defaulted[i] = emu.digit_count[i] == 0;
    int v = 0;
    for (int d = 0; d < emu.digit_count[i]; ++d) v = v * 10 + (emu.digits[i][d] - '0');
    p[i] = defaulted[i] ? 1 : static_cast<int16_t>(static_cast<uint16_t>(v));
  }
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
      for (int i = 0; i < emu.count; ++i) Colour(p[i]);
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
        Perform(c);
        AnsiReset();
      }
      break;
  }
}

}  // namespace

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
    } else {
      Step(*p++);
    }
  }
  console::Local().ScreenChanged();
}

void EmulateChar(uint8_t c) {
  Step(c);
  console::Local().ScreenChanged();
}

void AnsiReset() {
  emu.state = State::Normal;
  emu.count = 1;
  for (auto& n : emu.digit_count) n = 0;
  emu.pending_len = 0;
}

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

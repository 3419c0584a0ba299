// The local echo's ANSI emulator as data: byte classes, state rules, final bytes, colours.
#include "kit/output/local_screen.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kit/base/colours.h"
#include "kit/console/console.h"
#include "kit/console/screen.h"

namespace kit::output {

namespace {

using console::TextScreen;

constexpr uint8_t kEsc = 27, kBel = 7, kBs = 8, kLf = 10, kFf = 12, kCr = 13;
constexpr int kParams = 5, kDigits = 5, kMaxPending = 10;
constexpr int kRightEdge = 80, kBottomRow = 25;

// The parameters of one sequence, each built as its digits arrive. Both the steps
// and the quick road read digits through here, so the limits live in one place.
struct Params {
  // The parameters closed so far, modulo 2^16 and read back as signed 16-bit; a
  // parameter without digits is 1.
  uint16_t value[kParams] = {1, 1, 1, 1, 1};
  // The parameter being read, kept apart so that a run of digits stays in registers.
  uint16_t building = 0;
  // Its digits so far; those after the fifth are dropped.
  uint8_t digits = 0;
  // Its number, 1..kParams.
  uint8_t count = 1;
  // Bit i: parameter i had a digit.
  uint8_t given = 0;

  // One more digit of the parameter being read.
  void Digit(uint8_t c) {
    if (digits == kDigits) return;
    building = static_cast<uint16_t>(building * 10 + (c - '0'));
    ++digits;
  }
  // The parameter being read into its place, if it had digits.
  void Close() {
    if (digits == 0) return;
    value[count - 1] = building;
    given = static_cast<uint8_t>(given | 1u << (count - 1));
  }
  // On to the next parameter; false when the fifth is being read.
  bool Next() {
    if (count == kParams) return false;
    Close();
    ++count;
    building = 0;
    digits = 0;
    return true;
  }
  // After the final byte: the last parameter closed and a missing first one given
  // the final's own default.
  void End(uint8_t missing_first) {
    Close();
    if ((given & 1) == 0) value[0] = missing_first;
  }
  // A parameter's value as a signed 16-bit number.
  int operator[](int i) const { return static_cast<int16_t>(value[i]); }
};

// Ground draws; Params is after ESC "[" or a digit, Separator just after ";".
enum class State : uint8_t { kGround, kEscape, kParams, kSeparator };
constexpr int kStates = 4;

// The colour modes, which outlive a sequence: bits of Emulator::modes.
constexpr uint8_t kReverse = 1, kBold = 2, kBlink = 4;

// What a whole colour sequence does, for one value of the modes before it: the
// attribute has its halves exchanged when swap is set, then keeps the bits of keep
// and takes those of set; the modes become modes.
struct ColourEffect {
  bool swap = false;
  uint8_t keep = 0xFF, set = 0, modes = 0;
};

// A colour sequence met before: its bytes from ESC to the final "m", zero-padded to
// 16, and its effect for each value of the modes.
struct ColourMemo {
  uint64_t key[2] = {0, 0};  // never a sequence: those begin with ESC
  ColourEffect effect[8];
};
constexpr int kMemoSetBits = 7;  // sets of two: the newest and the one before

// The interpreter's state, kept across texts so that a sequence may span them.
struct Emulator {
  State state = State::kGround;
  Params params;
  // The bytes after ESC, for showing a sequence that means nothing.
  uint8_t pending[kMaxPending] = {};
  int pending_len = 0;
  uint8_t modes = 0;  // kReverse, kBold, kBlink
  int saved_col = 1, saved_row = 1;
  char shape = 'U';  // the last visible cursor shape set
  // The colour sequences lately met, by a hash of their bytes: ANSI art repeats a
  // few of them all through, and reading one again costs more than looking it up.
  ColourMemo memo[1 << kMemoSetBits][2];

  // Back to Ground with nothing read; the modes and the saved position stay.
  void Restart() {
    state = State::kGround;
    params = Params{};
    pending_len = 0;
  }
};

Emulator emu;

// What a byte is to the machine.
enum class Class : uint8_t {
  kGlyph,    // drawn as it is
  kControl,  // CR and BS: the text writer acts on them
  kEsc,
  kLf,
  kFf,
  kBel,
  kOpen,   // "["
  kDigit,  // "0" to "9"
  kMode,   // "=" and "?"
  kSep,    // ";"
  kAny,    // in a rule only: every class no earlier rule of the state took
};

// The class of every byte.
struct ByteClasses {
  Class of[256] = {};
  // Everything a glyph but the few bytes the machine tells apart.
  constexpr ByteClasses() {
    of[kCr] = of[kBs] = Class::kControl;
    of[kEsc] = Class::kEsc;
    of[kLf] = Class::kLf;
    of[kFf] = Class::kFf;
    of[kBel] = Class::kBel;
    of['['] = Class::kOpen;
    for (int c = '0'; c <= '9'; ++c) of[c] = Class::kDigit;
    of['='] = of['?'] = Class::kMode;
    of[';'] = Class::kSep;
  }
};
constexpr ByteClasses kClass;

enum class Action : uint8_t {
  kNone,
  kDraw,      // the byte to the text writer
  kLineFeed,  // LF, the row that scrolls in black
  kClear,     // the window cleared
  kBeep,      // the emulator's bell
  kFlush,     // the bytes after ESC to the text writer as they are; back to Ground
  kDigit,     // a digit of the parameter being read
  kSeparate,  // the next parameter, or a flush when there is none
  kFinal,     // the sequence carried out, or shown when its final byte means nothing
};

// In state, a byte of class cls does action and leads to next.
struct Rule {
  State state;
  Class cls;
  Action action;
  State next;
};

// The machine's rules; within a state the first that matches a byte wins.
constexpr Rule kRules[] = {
    {State::kGround, Class::kEsc, Action::kNone, State::kEscape},         // ESC may open a sequence
    {State::kGround, Class::kLf, Action::kLineFeed, State::kGround},      // LF scrolls in black
    {State::kGround, Class::kFf, Action::kClear, State::kGround},         // FF clears the window
    {State::kGround, Class::kBel, Action::kBeep, State::kGround},         // BEL: the two tones
    {State::kGround, Class::kAny, Action::kDraw, State::kGround},         // the rest to the writer
    {State::kEscape, Class::kOpen, Action::kNone, State::kParams},        // ESC "[" begins one
    {State::kEscape, Class::kAny, Action::kFlush, State::kGround},        // ESC x: x to the writer
    {State::kParams, Class::kDigit, Action::kDigit, State::kParams},      // a digit
    {State::kParams, Class::kMode, Action::kNone, State::kParams},        // "=" "?" passed over
    {State::kParams, Class::kSep, Action::kSeparate, State::kSeparator},  // the next parameter
    {State::kParams, Class::kAny, Action::kFinal, State::kGround},        // any other byte ends it
    {State::kSeparator, Class::kDigit, Action::kDigit, State::kParams},   // a digit
    {State::kSeparator, Class::kMode, Action::kNone, State::kSeparator},  // "=" "?" passed over
    {State::kSeparator, Class::kSep, Action::kFlush, State::kGround},     // ";;" means nothing
    {State::kSeparator, Class::kAny, Action::kFinal, State::kGround},     // any other byte ends it
};

// What a rule leaves of itself once looked up.
struct Transition {
  Action action;
  State next;
};

// The rules looked up by state and byte, checked to leave no pair out.
struct Machine {
  Transition at[kStates][256] = {};
  bool complete = true;
  // Each pair takes the first rule that matches the byte's class.
  constexpr Machine() {
    for (int s = 0; s < kStates; ++s) {
      for (int c = 0; c < 256; ++c) {
        const Rule* match = nullptr;
        for (const Rule& r : kRules) {
          if (static_cast<int>(r.state) == s && (r.cls == Class::kAny || r.cls == kClass.of[c])) {
            match = &r;
            break;
          }
        }
        if (match == nullptr) {
          complete = false;
        } else {
          at[s][c] = {match->action, match->next};
        }
      }
    }
  }
  // The transition for byte c in state s.
  constexpr Transition For(State s, uint8_t c) const { return at[static_cast<int>(s)][c]; }
};
constexpr Machine kMachine;
static_assert(kMachine.complete, "a state lacks a rule for some byte");

// Bytes that Ground draws and that PutRun may take: no control acts on them.
struct Glyphs {
  bool is[256] = {};
  // Read off the rules, so that a new Ground rule stops the runs by itself.
  constexpr Glyphs() {
    for (int c = 0; c < 256; ++c) {
      is[c] = kClass.of[c] != Class::kControl &&
              kMachine.For(State::kGround, static_cast<uint8_t>(c)).action == Action::kDraw;
    }
  }
};
constexpr Glyphs kGlyphs;

// The two nibbles of an attribute exchanged: foreground for background.
uint8_t SwapHalves(uint8_t a) { return static_cast<uint8_t>((a << 4) | (a >> 4)); }

// The pending bytes through the text writer alone.
void WritePendingToWriter(const Emulator& e, TextScreen& s) {
  for (int i = 0; i < e.pending_len; ++i) s.Put(e.pending[i]);
  console::SoundBells(s);
}

// The pending bytes as a sequence with no meaning shows them: FF and BEL still act.
void ShowPending(const Emulator& e, TextScreen& s) {
  for (int i = 0; i < e.pending_len; ++i) {
    uint8_t c = e.pending[i];
    if (c == kFf) {
      s.ClearWindow();
    } else if (c == kBel) {
      LocalBeep();
    } else {
      s.Put(c);
    }
  }
}

// LF through the writer; a row that scrolls in gets a black background.
void LineFeed(TextScreen& s) {
  uint8_t attr = s.attr;
  s.attr = attr & 0x0F;
  s.Put(kLf);
  s.attr = attr;
}

// A move: below 1 counts as 1, then each coordinate is taken as a byte; the screen
// ignores a place outside the window.
void Move(TextScreen& s, int col, int row) {
  if (col < 1) col = 1;
  if (row < 1) row = 1;
  s.MoveTo(col & 0xFF, row & 0xFF);
}

// What one colour parameter does: the attribute (as it is without reverse) keeps
// the bits of keep and takes those of set; the modes lose clear and gain add.
struct Sgr {
  uint8_t keep = 0xFF, set = 0, clear = 0, add = 0;
};

// Colour parameters 0 to 47; every other one changes nothing.
struct SgrTable {
  static constexpr int kSize = 48;
  Sgr of[kSize] = {};
  // ANSI colours 30-37 and 40-47 as PC colour numbers; the modes on 1, 4 to 8, 27.
  constexpr SgrTable() {
    of[0] = {0x00, 0x07, kReverse | kBold | kBlink, 0};
    of[1] = of[4] = {0xFF, 0, 0, kBold};
    of[5] = of[6] = {0xFF, 0, 0, kBlink};
    of[7] = {0xFF, 0, 0, kReverse};
    of[8] = {0x00, 0x00, 0, 0};  // black on black
    of[27] = {0xFF, 0, kReverse, 0};
    for (int i = 0; i < 8; ++i) {
      const auto pc = static_cast<uint8_t>(base::PcColourOfAnsi(i));
      of[30 + i] = {0xF0, pc, 0, 0};
      of[40 + i] = {0x0F, static_cast<uint8_t>(pc << 4), 0, 0};
    }
  }
};
constexpr SgrTable kSgr;

// One parameter of a colour sequence applied to attribute a and the modes; returns
// the new attribute. Reverse is taken off before and put back after, then bold and
// blink set their bits.
uint8_t Colour(uint8_t& modes, uint8_t a, int v) {
  static constexpr Sgr kNothing;
  const Sgr& g = v >= 0 && v < SgrTable::kSize ? kSgr.of[v] : kNothing;
  if (modes & kReverse) a = SwapHalves(a);
  a = static_cast<uint8_t>((a & g.keep) | g.set);
  modes = static_cast<uint8_t>((modes & ~g.clear) | g.add);
  if (modes & kReverse) a = SwapHalves(a);
  if (modes & kBold) a |= 0x08;
  if (modes & kBlink) a |= 0x80;
  return a;
}

// Erase in the window from (col1,row1) to (col2,row2), both included, in the
// current attribute; rows the window does not have are skipped; the cursor stays.
void Erase(TextScreen& s, int col1, int row1, int col2, int row2) {
  for (int r = row1; r <= row2; ++r) {
    s.ClearSpan(r, r == row1 ? col1 : 1, r == row2 ? col2 : kRightEdge);
  }
}

// ESC[row;colH and ESC[row;colf.
void CursorTo(Emulator&, TextScreen& s, const Params& a) { Move(s, a[1], a[0]); }

// ESC[nA, B, C and D: n steps in one direction, where 0 is one step too; a negative
// n goes the other way.
template <int kDcol, int kDrow>
void CursorBy(Emulator&, TextScreen& s, const Params& a) {
  const int n = a[0] == 0 ? 1 : a[0];
  Move(s, s.Col() + kDcol * n, s.Row() + kDrow * n);
}

// ESC[nJ: 0 from the cursor on, 1 up to the cursor, 2 the window; others nothing.
void EraseInDisplay(Emulator&, TextScreen& s, const Params& a) {
  const int col = s.Col(), row = s.Row();
  if (a[0] == 0) {
    Erase(s, col, row, kRightEdge, kBottomRow);
  } else if (a[0] == 1) {
    Erase(s, 1, 1, col, row);
  } else if (a[0] == 2) {
    s.ClearWindow();
  }
}

// ESC[nK: the same within the cursor's row.
void EraseInLine(Emulator&, TextScreen& s, const Params& a) {
  const int col = s.Col(), row = s.Row();
  if (a[0] == 0) {
    Erase(s, col, row, kRightEdge, row);
  } else if (a[0] == 1) {
    Erase(s, 1, row, col, row);
  } else if (a[0] == 2) {
    Erase(s, 1, row, kRightEdge, row);
  }
}

// ESC[...h and ESC[...l: modes the local screen does not have, taken and dropped.
void IgnoreMode(Emulator&, TextScreen&, const Params&) {}

// ESC[...m: every parameter read, a missing one as 1; on copies of the attribute and
// the modes, which are stored once at the end.
void SetColours(Emulator& e, TextScreen& s, const Params& p) {
  uint8_t m = e.modes;
  uint8_t a = s.attr;
  for (int i = 0; i < p.count; ++i) a = Colour(m, a, p[i]);
  e.modes = m;
  s.attr = a;
}

// The parameters of a colour sequence as one effect, for modes before it. Each
// parameter exchanges the attribute's halves or not, masks it and sets bits, and
// such steps compose into one of the same kind; so the whole is known from where it
// takes no bits (0x00) and all bits (0xFF), the exchange from reverse before and after.
ColourEffect EffectOf(const Params& p, uint8_t modes) {
  uint8_t m = modes, none = 0x00, all = 0xFF;
  for (int i = 0; i < p.count; ++i) {
    uint8_t same = m;
    none = Colour(m, none, p[i]);
    all = Colour(same, all, p[i]);
  }
  return {((modes ^ m) & kReverse) != 0, all, none, m};
}

// ESC[s: the cursor's window position remembered.
void SavePosition(Emulator& e, TextScreen& s, const Params&) {
  e.saved_col = s.Col();
  e.saved_row = s.Row();
}

// ESC[u: back to the remembered position, as it is.
void RestorePosition(Emulator& e, TextScreen& s, const Params&) {
  s.MoveTo(e.saved_col, e.saved_row);
}

using Handler = void (*)(Emulator&, TextScreen&, const Params&);

// A final byte the emulator acts on.
struct Final {
  uint8_t byte;
  uint8_t missing_first;  // the first parameter when it has no digits
  Handler handler;
};

// The final bytes the emulator acts on; any other one shows the sequence.
constexpr Final kFinalList[] = {
    {'H', 1, CursorTo},        {'f', 1, CursorTo},
    {'A', 1, CursorBy<0, -1>}, {'B', 1, CursorBy<0, 1>},
    {'C', 1, CursorBy<1, 0>},  {'D', 1, CursorBy<-1, 0>},
    {'J', 2, EraseInDisplay},  // plain ESC[J clears the window
    {'K', 2, EraseInLine},     // plain ESC[K clears the row
    {'h', 1, IgnoreMode},      {'l', 1, IgnoreMode},
    {'m', 1, SetColours},  // plain ESC[m is bold
    {'s', 1, SavePosition},    {'u', 1, RestorePosition},
};

// The final bytes by value; a null handler is a byte the emulator does not know.
struct Finals {
  Final of[256] = {};
  // Each listed final at its byte.
  constexpr Finals() {
    for (const Final& f : kFinalList) of[f.byte] = f;
  }
};
constexpr Finals kFinals;

// Carries out the sequence ended by final byte c with parameters a; false, with
// nothing done, when the emulator does not know c.
bool Perform(Emulator& e, TextScreen& s, Params& a, uint8_t c) {
  const Final& f = kFinals.of[c];
  if (f.handler == nullptr) return false;
  a.End(f.missing_first);
  f.handler(e, s, a);
  return true;
}

// The machine's step for one byte.
void Step(Emulator& e, TextScreen& s, uint8_t c) {
  if (e.state != State::kGround && e.pending_len < kMaxPending) e.pending[e.pending_len++] = c;
  const Transition t = kMachine.For(e.state, c);
  e.state = t.next;
  switch (t.action) {
    case Action::kNone:
      break;
    case Action::kDraw:
      s.Put(c);
      break;
    case Action::kLineFeed:
      LineFeed(s);
      break;
    case Action::kClear:
      s.ClearWindow();
      break;
    case Action::kBeep:
      LocalBeep();
      break;
    case Action::kDigit:
      e.params.Digit(c);
      break;
    case Action::kSeparate:
      if (e.params.Next()) break;
      [[fallthrough]];
    case Action::kFlush:
      WritePendingToWriter(e, s);
      e.Restart();
      break;
    case Action::kFinal:
      if (!Perform(e, s, e.params, c)) ShowPending(e, s);
      e.Restart();
      break;
  }
}

// The sequence at the ESC at p, read straight from the text by the same rules; its
// final byte, with a's parameters not yet ended, when it ends in the text and takes
// no flush. Otherwise null: the steps then take it from ESC, keeping the bytes that
// showing it needs.
const uint8_t* ParseSequence(Params& a, const uint8_t* p, const uint8_t* end) {
  if (end - p < 2 || p[1] != '[') return nullptr;
  State state = State::kParams;
  for (const uint8_t* q = p + 2; q < end; ++q) {
    const Transition t = kMachine.For(state, *q);
    if (t.action == Action::kDigit) {
      a.Digit(*q);
    } else if (t.action == Action::kSeparate) {
      if (!a.Next()) return nullptr;
    } else if (t.action == Action::kFinal) {
      return q;
    } else if (t.action != Action::kNone) {
      return nullptr;
    }
    state = t.next;
  }
  return nullptr;
}

// The sequence at the ESC at p carried out when it ends in the text and means
// something; returns the byte after it. Otherwise null, with nothing changed.
const uint8_t* FastSequence(Emulator& e, TextScreen& s, const uint8_t* p, const uint8_t* end) {
  Params a;  // a fresh set, so that giving up leaves nothing to undo
  const uint8_t* final = ParseSequence(a, p, end);
  if (final == nullptr || !Perform(e, s, a, *final)) return nullptr;
  return final + 1;
}

#if defined(__SSE2__)
constexpr uint8_t kStops[] = {kEsc, kCr, kLf, kBs, kBel, kFf};

// The bytes that end a glyph run are exactly those Ground does not draw alone.
constexpr bool StopsAreTheNonGlyphs() {
  for (int c = 0; c < 256; ++c) {
    bool stop = false;
    for (uint8_t x : kStops) stop = stop || x == c;
    if (stop == kGlyphs.is[c]) return false;
  }
  return true;
}
static_assert(StopsAreTheNonGlyphs(), "the block scan's stops differ from the glyph table");

// Sixteen copies of byte c.
__m128i Splat(uint8_t c) { return _mm_set1_epi8(static_cast<char>(c)); }

// Bit i set: byte i of the 16 at p is no glyph.
unsigned StopsIn(const uint8_t* p) {
  static_assert(sizeof kStops == 6);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i a =
      _mm_or_si128(_mm_cmpeq_epi8(v, Splat(kStops[0])), _mm_cmpeq_epi8(v, Splat(kStops[1])));
  const __m128i b =
      _mm_or_si128(_mm_cmpeq_epi8(v, Splat(kStops[2])), _mm_cmpeq_epi8(v, Splat(kStops[3])));
  const __m128i c =
      _mm_or_si128(_mm_cmpeq_epi8(v, Splat(kStops[4])), _mm_cmpeq_epi8(v, Splat(kStops[5])));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), c)));
}

// The memo set of a sequence's bytes: the high bytes folded down before the
// multiply and again after it, since the sequences differ in a digit or two.
size_t MemoSet(uint64_t lo, uint64_t hi) {
  uint64_t x = lo ^ (hi * 0x9E3779B97F4A7C15u);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDu;
  x ^= x >> 33;
  return static_cast<size_t>(x & ((1u << kMemoSetBits) - 1));
}

// The colour sequence at the ESC at p, all of it within the 16 bytes there, carried
// out through the memo (filled on first meeting by the steps' own rules); returns the
// byte after it. Null for any other sequence, with nothing changed.
const uint8_t* MemoColours(Emulator& e, TextScreen& s, const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i digit = _mm_sub_epi8(v, Splat('0'));
  const __m128i param =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(digit, Splat(9)), digit),
                                _mm_cmpeq_epi8(v, Splat(';'))),
                   _mm_or_si128(_mm_cmpeq_epi8(v, Splat('=')), _mm_cmpeq_epi8(v, Splat('?'))));
  const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(param)) & 0xFFFCu;
  if (others == 0 || p[1] != '[') return nullptr;
  const int final = __builtin_ctz(others);
  if (p[final] != 'm') return nullptr;
  const __m128i upto =
      _mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                     Splat(static_cast<uint8_t>(final + 1)));
  const __m128i key = _mm_and_si128(v, upto);
  const auto lo = static_cast<uint64_t>(_mm_cvtsi128_si64(key));
  const auto hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(key, key)));
  ColourMemo* set = e.memo[MemoSet(lo, hi)];
  const ColourMemo* slot = &set[0];
  if (slot->key[0] != lo || slot->key[1] != hi) {
    slot = &set[1];
    if (slot->key[0] != lo || slot->key[1] != hi) {
      Params a;
      if (ParseSequence(a, p, p + final + 1) == nullptr) return nullptr;
      a.End(kFinals.of['m'].missing_first);
      set[1] = set[0];
      set[0].key[0] = lo;
      set[0].key[1] = hi;
      for (uint8_t m = 0; m < 8; ++m) set[0].effect[m] = EffectOf(a, m);
      slot = &set[0];
    }
  }
  const ColourEffect& fx = slot->effect[e.modes];
  const uint8_t a = fx.swap ? SwapHalves(s.attr) : s.attr;
  s.attr = static_cast<uint8_t>((a & fx.keep) | fx.set);
  e.modes = fx.modes;
  return p + final + 1;
}
#endif

// What Ground takes at p in one go: a run of glyphs or a whole sequence; returns
// the byte after it, or null when the byte at p must go through the steps. Bytes
// may be read up to limit, past the text's end.
const uint8_t* TakeGround(Emulator& e, TextScreen& s, const uint8_t* p, const uint8_t* end,
                          const uint8_t* limit) {
#if defined(__SSE2__)
  if (limit - p >= 16) {
    if (*p == kEsc) {
      if (const uint8_t* next = MemoColours(e, s, p)) return next;
    } else if (const unsigned stops = StopsIn(p); (stops & 1) == 0) {
      const size_t n = stops == 0 ? 16 : static_cast<size_t>(__builtin_ctz(stops));
      s.PutRun(p, n, static_cast<size_t>(limit - p));
      return p + n;
    }
  }
#endif
  if (kGlyphs.is[*p]) {
    const uint8_t* run = p;
    while (p < end && kGlyphs.is[*p]) ++p;
    s.PutRun(run, static_cast<size_t>(p - run));
    return p;
  }
  return *p == kEsc ? FastSequence(e, s, p, end) : nullptr;
}

// One text through the emulator: runs of glyphs and whole sequences in one go, the
// rest byte by byte.
void Emulate(Emulator& e, TextScreen& s, std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto* end = p + text.size();
  const uint8_t* limit = end;
  // The text's last bytes, copied out with ESCs after them so that the block reads
  // find sixteen bytes there too: an ESC ends a run, and no colour sequence ends
  // in one.
  uint8_t tail[2 * TextScreen::kRunBlock];
  while (p < end) {
    if (limit - p < 16) {
      const auto n = static_cast<size_t>(end - p);
      std::memcpy(tail, p, n);
      std::memset(tail + n, kEsc, sizeof tail - n);
      p = tail;
      end = tail + n;
      limit = tail + sizeof tail;
    }
    if (e.state == State::kGround) {
      if (const uint8_t* next = TakeGround(e, s, p, end, limit)) {
        p = next;
        continue;
      }
    }
    Step(e, s, *p++);
  }
}

}  // namespace

// The echo of one text on the local screen, then one notice to the console.
void LocalWrite(std::string_view text) {
  if (text.empty()) return;
  Emulate(emu, console::Screen(), text);
  console::Local().ScreenChanged();
}

// The echo of one text on the caller's screen; the console paints only Screen() and
// is not told.
void LocalWrite(console::TextScreen& screen, std::string_view text) { Emulate(emu, screen, text); }

// One byte on its own on the local screen.
void EmulateChar(uint8_t c) {
  Step(emu, console::Screen(), c);
  console::Local().ScreenChanged();
}

// One byte on its own on the caller's screen, with no notice.
void EmulateChar(console::TextScreen& screen, uint8_t c) { Step(emu, screen, c); }

// Ready for the next sequence.
void AnsiReset() { emu.Restart(); }

// The emulator as at program start.
void ResetEmulator() { emu = Emulator{}; }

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

// The cursor out of sight; the shape to come back to stays.
void HideCursor() { SetCursorShape('N'); }
// The last visible shape back on the screen.
void ShowCursor() { SetCursorShape(emu.shape); }

}  // namespace kit::output

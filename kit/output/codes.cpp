// Colour codes: pipe codes and @X codes expanded into ANSI sequences.
#include "kit/output/codes.h"

#include <algorithm>
#include <cstring>

#include "kit/base/records.h"
#include "kit/base/session_info.h"

namespace kit::output {

using base::Session;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The second digit of an @X code: upper- and lower-case hex pass the test alike.
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A text being rebuilt, on the stack: what would go past the 255 characters is
// dropped as it comes, as the cut after a full rebuild would drop it.
struct CutText {
  char bytes[kMaxText];
  size_t len = 0;
  CutText& operator+=(std::string_view s) {
    size_t k = std::min(s.size(), kMaxText - len);
    std::memcpy(bytes + len, s.data(), k);
    len += k;
    return *this;
  }
  CutText& operator+=(char c) {
    if (len < kMaxText) bytes[len++] = c;
    return *this;
  }
};

// One left-to-right pass over text: every trigger is looked at once, and what
// a code is replaced by is never looked at again. match(text, at, out) returns
// the length of the code starting at the trigger (0 when there is none) and
// appends its replacement to out.
template <typename Match>
void ScanCodes(Text& text, char trigger, Match match) {
  size_t at = text.find(trigger);
  if (at == Text::npos) return;
  CutText out;
  const std::string_view in = text;
  size_t from = 0;
  while (at != Text::npos) {
    out += in.substr(from, at - from);
    size_t len = match(text, at, out);
    if (len == 0) {
      out += trigger;
      from = at + 1;
    } else {
      from = at + len;
    }
    at = text.find(trigger, from);
  }
  out += in.substr(from);
  text.assign(out.bytes, out.len);
}

// The replacement of pipe code n (0..59); some numbers have none.
void AppendPipeCode(CutText& out, int n) {
  if (n <= 15) {
    out += ColorSequence(static_cast<uint8_t>(n));
    out += 'm';
  } else if (n >= 20 && n <= 35) {
    out += ColorSequence(static_cast<uint8_t>(n - 20 + 128));
    out += 'm';
  } else if (n >= 40 && n <= 47) {
    out += BackgroundSequence(static_cast<uint8_t>(n - 40));
    out += 'm';
  } else if (n >= 51 && n <= 54) {
    out += BoardColor(n - 50);
  }
}

// The @X row of the two digits as written; lower-case digits and 95..9F have no
// row and give nothing.
void AppendAtCode(CutText& out, char bg, char fg) {
  if (fg >= 'a') return;
  int b = bg - '0';
  int f = fg <= '9' ? fg - '0' : fg - 'A' + 10;
  if (b == 9) {
    if (f == 0) {
      out += "\x1b[00m";
    } else if (f <= 4) {
      out += BoardColor(f);
    }
    return;
  }
  // Blinking rows 89..8F repeat 81..87: not bright.
  if (b == 8 && f > 8) f -= 8;
  const char fore_bytes[] = {'\x1b', '[', f >= 8 ? '1' : '0', ';', '3', kColorOrder[f % 8]};
  const std::string_view fore(fore_bytes, sizeof fore_bytes);
  const char d = kColorOrder[b % 8];
  if (b == 0) {
    out += "\x1b[0m";
    out += fore;
    out += 'm';
  } else if (b == 8) {
    out += fore;
    out += "m\x1b[5m";
  } else if (f == 15) {
    out += "\x1b[0;1;4";
    out += d;
    out += 'm';
  } else {
    out += fore;
    out += ";4";
    out += d;
    out += 'm';
  }
}

}  // namespace

// "|" and two digits, the first 0..5: a colour, a blinking colour, a background
// or a board colour; without ANSI colour the code is removed.
void ExpandPipeCodes(Text& text) {
  ScanCodes(text, '|', [](const Text& t, size_t at, CutText& out) -> size_t {
    if (at + 2 >= t.size()) return 0;
    char d1 = t[at + 1], d2 = t[at + 2];
    if (d1 < '0' || d1 > '5' || !IsDigit(d2)) return 0;
    if (Session.AnsiColour) AppendPipeCode(out, (d1 - '0') * 10 + (d2 - '0'));
    return 3;
  });
}

// "@X" (or "@x"), a background digit 0..9 and a foreground hex digit, in the
// manner of a PC attribute; without ANSI colour the code is removed.
void ExpandAtCodes(Text& text) {
  ScanCodes(text, '@', [](const Text& t, size_t at, CutText& out) -> size_t {
    if (at + 3 >= t.size()) return 0;
    char x = t[at + 1], bg = t[at + 2], fg = t[at + 3];
    if ((x != 'X' && x != 'x') || !IsDigit(bg) || !IsHexDigit(fg)) return 0;
    if (Session.AnsiColour) AppendAtCode(out, bg, fg);
    return 4;
  });
}

// Board colour n (1..4) as the configuration record holds it (the kit's defaults
// when no configuration was read).
Text BoardColor(int n) { return base::BoardConfig.Get(base::bc::BoardColor(n)); }

}  // namespace kit::output

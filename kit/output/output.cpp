// The output path: WriteText and the ANSI primitives built on it, and ComposedText,
// a screen of many pieces sent as one.
#include "kit/output/output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "kit/base/session_end.h"
#include "kit/base/session_info.h"
#include "kit/base/ticks.h"
#include "kit/console/console.h"
#include "kit/output/codes.h"
#include "kit/output/local_screen.h"
#include "kit/output/macros.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"
#include "kit/serial/waits.h"

namespace kit::output {

using base::Session;

namespace {

// How long SendChar waits on a line that takes nothing before it counts as lost.
constexpr uint32_t kSendStallSecs = serial::kLineStallMs / 1000;

// Longest text NeedsSteps looks at byte by byte; longer ones are searched, which
// costs a call per trigger.
constexpr size_t kShortText = 16;

// The bytes a code step or quiet mode acts on, as bits: pipe codes, macros and @
// codes, quiet mode's BEL.
constexpr uint8_t kPipeStep = 1, kAtStep = 2, kBellStep = 4;
constexpr std::array<uint8_t, 256> kStepBytes = [] {
  std::array<uint8_t, 256> t{};
  t['|'] = kPipeStep;
  t['@'] = kAtStep;
  t['\a'] = kBellStep;
  return t;
}();

// The end of the path for bytes no code step changes: the carrier test, the local
// echo, the send.
void Deliver(std::string_view bytes) {
  if (serial::CarrierLost()) serial::LostCarrierExit();
  LocalWrite(bytes);
  if (!Session.LocalMode) SendBytes(bytes);
}

// A text cut to 255 characters, with room for what the steps make of it: no
// second allocation.
Text CutCopy(std::string_view text) {
  Text copy;
  copy.reserve(kMaxText);
  copy.assign(text.substr(0, kMaxText));
  return copy;
}

// The code steps in their order.
void RunSteps(Text& copy) {
  if (Session.PipeCodes && copy.find('|') != Text::npos) ExpandPipeCodes(copy);
  if (Session.TextMacros && copy.find('@') != Text::npos) ExpandMacros(copy);
  if (Session.AtCodes && copy.find('@') != Text::npos) ExpandAtCodes(copy);
}

// The first half of WriteText: the copy, the carrier test and the code steps.
Text Expand(std::string_view text) {
  Text copy = CutCopy(text);
  if (serial::CarrierLost()) serial::LostCarrierExit();
  RunSteps(copy);
  return copy;
}

// The second half: quiet mode, the local echo, the send.
void Emit(Text& copy) {
  if (Session.QuietMode) std::erase(copy, '\a');
  LocalWrite(copy);
  if (Session.LocalMode) return;
  SendBytes(copy);
}

// True when a code step or quiet mode would change the text: only then is it
// copied; most texts (a colour, a run of frame) go out as they are.
bool NeedsSteps(std::string_view text) {
  const uint8_t steps = (Session.PipeCodes ? kPipeStep : 0) |
                        (Session.TextMacros || Session.AtCodes ? kAtStep : 0) |
                        (Session.QuietMode ? kBellStep : 0);
  if (steps == 0) return false;
  if (text.size() <= kShortText) {
    uint8_t seen = 0;
    for (char c : text) seen |= kStepBytes[static_cast<uint8_t>(c)];
    return (seen & steps) != 0;
  }
  auto holds = [text](char c) { return text.find(c) != std::string_view::npos; };
  return ((steps & kPipeStep) && holds('|')) || ((steps & kAtStep) && holds('@')) ||
         ((steps & kBellStep) && holds('\a'));
}

// Writes the sequence ColorSequence gives into out (room for kMaxColorSequence
// bytes) and returns its length.
constexpr size_t kMaxColorSequence = 8;  // ESC [ 5 ; 1 ; 3 n
size_t PutColorSequence(uint8_t a, char* out) {
  size_t n = 0;
  out[n++] = '\x1b';
  out[n++] = '[';
  out[n++] = a >= 128 ? '5' : '0';
  out[n++] = ';';
  a = static_cast<uint8_t>(a & 0x7F);
  if (a > 7) {
    out[n++] = '1';
    out[n++] = ';';
    a = static_cast<uint8_t>(a - 8);
  }
  out[n++] = '3';
  out[n++] = kColorOrder[a & 7];
  return n;
}

// Writes SetColor's whole sequence, final "m" included, into out (room for
// kMaxColorSequence + 1 bytes) and returns its length.
size_t PutColorCommand(uint8_t a, char* out) {
  size_t n = PutColorSequence(a, out);
  out[n++] = 'm';
  return n;
}

// The clear screen homes the cursor itself: ANSI.SYS did so on ESC [2J, while the
// terminals of today (xterm and its kind) leave the cursor where it was.
constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";

// Writes GotoXY's sequence into out (room for kMaxGotoSequence bytes) and returns
// its length.
constexpr size_t kMaxGotoSequence = 10;  // ESC [ 255 ; 255 H
size_t PutGotoSequence(uint8_t col, uint8_t row, char* out) {
  char* const stop = out + kMaxGotoSequence;
  char* end = out;
  *end++ = '\x1b';
  *end++ = '[';
  end = std::to_chars(end, stop, row).ptr;
  *end++ = ';';
  end = std::to_chars(end, stop, col).ptr;
  *end++ = 'H';
  return static_cast<size_t>(end - out);
}

}  // namespace

// The output path: carrier test, code steps, local echo, send.
void WriteText(std::string_view text) {
  if (std::string_view cut = text.substr(0, kMaxText); !NeedsSteps(cut)) {
    Deliver(cut);
    return;
  }
  Text copy = Expand(text);
  Emit(copy);
}

// The carrier test and the second half only: no code or macro is expanded.
void WritePlainText(std::string_view text) {
  std::string_view cut = text.substr(0, kMaxText);
  if (!Session.QuietMode || cut.find('\a') == std::string_view::npos) {
    Deliver(cut);
    return;
  }
  if (serial::CarrierLost()) serial::LostCarrierExit();
  Text copy(cut);
  Emit(copy);
}

// The text cut to leave room for the line end, then both as one plain text.
void WritePlainLine(std::string_view text) {
  std::string_view cut = text.substr(0, kMaxText - 2);
  char line[kMaxText];
  std::memcpy(line, cut.data(), cut.size());
  line[cut.size()] = '\r';
  line[cut.size() + 1] = '\n';
  WritePlainText(std::string_view(line, cut.size() + 2));
}

// As WriteText, with the line end added after the code steps, inside 255 characters.
void WriteLine(std::string_view text) {
  if (std::string_view cut = text.substr(0, kMaxText); !NeedsSteps(cut)) {
    char line[kMaxText + 2];
    std::memcpy(line, cut.data(), cut.size());
    line[cut.size()] = '\r';
    line[cut.size() + 1] = '\n';
    Deliver(std::string_view(line, std::min(cut.size() + 2, kMaxText)));
    return;
  }
  Text copy = Expand(text);
  copy += "\r\n";
  Cut(copy);
  Emit(copy);
}

// A screen file's bytes: no code steps and no carrier test (the display makes its
// own), quiet mode, local echo and send as for any text.
void WriteFileText(std::string_view text) {
  if (!Session.QuietMode) {
    LocalWrite(text);
    if (!Session.LocalMode) SendBytes(text);
    return;
  }
  Text copy(text);
  Emit(copy);
}

// A line end for caller and screen. This and the sequences below hold no code, so
// they skip the code steps' search and are built without a heap string.
void NewLine() { Deliver("\r\n"); }

// Cursor to a column and row: the row goes first on the wire.
void GotoXY(uint8_t col, uint8_t row) {
  char seq[kMaxGotoSequence];
  Deliver(std::string_view(seq, PutGotoSequence(col, row, seq)));
}

// A foreground colour with bright and blink bits; nothing at all without ANSI colour.
void SetColor(uint8_t attr) {
  if (!Session.AnsiColour) return;
  char seq[kMaxColorSequence + 1];
  Deliver(std::string_view(seq, PutColorCommand(attr, seq)));
}

// The screen sequences go out whether or not the caller takes colour.
void ClearScreen() { Deliver(kClearScreen); }
void SaveCursor() { Deliver("\x1b[s"); }
void RestoreCursor() { Deliver("\x1b[u"); }

// The ANSI sequence of a PC foreground attribute, without its final "m"; the blink
// form carries no reset, so a bold set before it stays.
Text ColorSequence(uint8_t a) {
  char seq[kMaxColorSequence];
  return Text(seq, PutColorSequence(a, seq));
}

// A value of a macro can act (a clear screen, a file read that fails): a text the
// macro step would put one into goes out by itself, after what was gathered before.
bool ComposedText::MustGoAlone(std::string_view cut) const {
  return Session.TextMacros && cut.find('@') != std::string_view::npos && HoldsMacro(cut);
}

// Gathers bytes; a full buffer goes out first (every piece fits in an empty one).
void ComposedText::Put(const char* bytes, size_t n) {
  if (n == 0) return;
  if (n > sizeof bytes_ - len_) Write();
  std::memcpy(bytes_ + len_, bytes, n);
  len_ += n;
}

// The bytes WriteText would send for text.
void ComposedText::AddText(std::string_view text) {
  std::string_view cut = text.substr(0, kMaxText);
  if (!NeedsSteps(cut)) {
    Put(cut.data(), cut.size());
  } else if (MustGoAlone(cut)) {
    Write();
    WriteText(text);
  } else {
    Text copy = CutCopy(cut);
    RunSteps(copy);
    if (Session.QuietMode) std::erase(copy, '\a');
    Put(copy.data(), copy.size());
  }
}

// The bytes WriteLine would send for text.
void ComposedText::AddLine(std::string_view text) {
  std::string_view cut = text.substr(0, kMaxText);
  if (!NeedsSteps(cut)) {
    Put(cut.data(), cut.size());
    Put("\r\n", std::min<size_t>(2, kMaxText - cut.size()));
  } else if (MustGoAlone(cut)) {
    Write();
    WriteLine(text);
  } else {
    Text copy = CutCopy(cut);
    RunSteps(copy);
    copy += "\r\n";
    Cut(copy);
    if (Session.QuietMode) std::erase(copy, '\a');
    Put(copy.data(), copy.size());
  }
}

// The bytes SetColor would send: none without ANSI colour.
void ComposedText::AddColor(uint8_t attr) {
  if (!Session.AnsiColour) return;
  char seq[kMaxColorSequence + 1];
  Put(seq, PutColorCommand(attr, seq));
}

// The sequence GotoXY sends.
void ComposedText::AddGotoXY(uint8_t col, uint8_t row) {
  char seq[kMaxGotoSequence];
  Put(seq, PutGotoSequence(col, row, seq));
}

// The bytes of ClearScreen and NewLine.
void ComposedText::AddClearScreen() { Put(kClearScreen.data(), kClearScreen.size()); }
void ComposedText::AddNewLine() { Put("\r\n", 2); }

// One carrier test, one local echo, one send for everything gathered.
void ComposedText::Write() {
  if (len_ == 0) return;
  const size_t n = len_;
  len_ = 0;  // a lost carrier ends the door inside Deliver: nothing is sent twice
  Deliver(std::string_view(bytes_, n));
}

// The ANSI background sequence of a PC colour, without its final "m".
Text BackgroundSequence(uint8_t colour) {
  Text s = "\x1b[4";
  s += kColorOrder[colour & 7];
  return s;
}

// While the line refuses output, waits without spinning, ends the session when the
// carrier goes (unless carrier checks are off, as on a cable without a carrier
// line), and counts a line that takes nothing for a minute as lost. Any byte the
// line takes makes room, so each wait measures one stall.
void WaitTransmitReady(serial::SerialPort* port) {
  if (serial::TransmitReady(port)) return;
  base::Timer stall;
  base::NewTimerSecs(stall, kSendStallSecs);
  do {
    if (Session.CarrierCheck && !serial::CarrierDetect(port)) serial::LostCarrierExit();
    if (base::TimerExpired(stall)) {
      base::NoteEnd(base::EndReason::LostCarrier, "the line took no output for a minute");
      serial::LostCarrierExit();
    }
    serial::GiveUpTimeSlice(true);
  } while (!serial::TransmitReady(port));
}

// Queues the bytes as the queue takes them, waiting as SendChar waits whenever it
// is full: the same bytes, without a call per byte.
void SendBytes(std::string_view bytes) {
  serial::SerialPort* port = serial::Port;
  if (port == nullptr || bytes.empty()) return;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t left = bytes.size();
  if (serial::PutAllChars(port, p, left)) return;  // the usual case: room for all
  while (left > 0) {
    WaitTransmitReady(port);
    size_t took = serial::PutChars(port, p, left);
    p += took;
    left -= took;
  }
}

// Queues one character once the line can take it.
void SendChar(uint8_t c) {
  serial::SerialPort* port = serial::Port;
  if (port == nullptr) return;
  WaitTransmitReady(port);
  serial::PutChar(port, c);
}

// A number in decimal, padded on the left with blanks to width.
Text IntToText(int32_t value, uint8_t width) {
  Text s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

}  // namespace kit::output

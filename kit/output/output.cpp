// The output path: WriteText and the ANSI primitives built on it.
#include "kit/output/output.h"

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
constexpr uint32_t kSendStallSecs = 60;

// The first half of WriteText: the copy, the carrier test and the code steps.
Text Expand(std::string_view text) {
  Text copy(text.substr(0, kMaxText));
  if (serial::CarrierLost()) serial::LostCarrierExit();
  if (Session.PipeCodes && copy.find('|') != Text::npos) ExpandPipeCodes(copy);
  if (Session.TextMacros && copy.find('@') != Text::npos) ExpandMacros(copy);
  if (Session.AtCodes && copy.find('@') != Text::npos) ExpandAtCodes(copy);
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
  auto holds = [text](char c) { return text.find(c) != std::string_view::npos; };
  return (Session.PipeCodes && holds('|')) ||
         ((Session.TextMacros || Session.AtCodes) && holds('@')) ||
         (Session.QuietMode && holds('\a'));
}

}  // namespace

// The output path: carrier test, code steps, local echo, send.
void WriteText(std::string_view text) {
  if (std::string_view cut = text.substr(0, kMaxText); !NeedsSteps(cut)) {
    if (serial::CarrierLost()) serial::LostCarrierExit();
    LocalWrite(cut);
    if (!Session.LocalMode) SendBytes(cut);
    return;
  }
  Text copy = Expand(text);
  Emit(copy);
}

// The carrier test and the second half only: no code or macro is expanded.
void WritePlainText(std::string_view text) {
  std::string_view cut = text.substr(0, kMaxText);
  if (serial::CarrierLost()) serial::LostCarrierExit();
  if (!Session.QuietMode || cut.find('\a') == std::string_view::npos) {
    LocalWrite(cut);
    if (!Session.LocalMode) SendBytes(cut);
    return;
  }
  Text copy(cut);
  Emit(copy);
}

// As WriteText, with the line end added after the code steps, inside 255 characters.
void WriteLine(std::string_view text) {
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

// A line end for caller and screen.
void NewLine() { WriteText("\r\n"); }

// Cursor to a column and row: the row goes first on the wire.
void GotoXY(uint8_t col, uint8_t row) {
  WriteText("\x1b[" + IntToText(row) + ";" + IntToText(col) + "H");
}

// A foreground colour with bright and blink bits; nothing at all without ANSI colour.
void SetColor(uint8_t attr) {
  if (!Session.AnsiColour) return;
  WriteText(ColorSequence(attr) + "m");
}

// The screen sequences go out whether or not the caller takes colour.
void ClearScreen() { WriteText("\x1b[2J"); }
void SaveCursor() { WriteText("\x1b[s"); }
void RestoreCursor() { WriteText("\x1b[u"); }

// The ANSI sequence of a PC foreground attribute, without its final "m"; the blink
// form carries no reset, so a bold set before it stays.
Text ColorSequence(uint8_t a) {
  Text s = "\x1b[";
  if (a >= 128) {
    s += "5;";
    a = static_cast<uint8_t>(a - 128);
  } else {
    s += "0;";
  }
  if (a > 7) {
    s += "1;";
    a = static_cast<uint8_t>(a - 8);
  }
  s += '3';
  s += kColorOrder[a & 7];
  return s;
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
  if (port == nullptr) return;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t left = bytes.size();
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

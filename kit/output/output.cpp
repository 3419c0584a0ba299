#include "kit/output/output.h"

#include "kit/console/console.h"
#include "kit/output/codes.h"
#include "kit/output/local_screen.h"
#include "kit/output/macros.h"
#include "kit/serial/port.h"
#include "kit/serial/timers.h"
#include "kit/session/runtime.h"
#include "kit/session/session.h"
#include "kit/session/session_info.h"

namespace kit::output {

using session::Session;

namespace {

// How long SendChar waits on a line that takes nothing before it counts as lost.
constexpr uint32_t kSendStallSecs = 60;

// Steps 1 to 5 of WriteText: the copy, the carrier test and the code steps.
Text Expand(std::string_view text) {
  Text copy(text.substr(0, kMaxText));
  if (Session.CarrierCheck && session::Port != nullptr && !serial::CarrierDetect(session::Port)) {
    LostCarrierExit();
  }
  if (Session.PipeCodes && copy.find('|') != Text::npos) ExpandPipeCodes(copy);
  if (Session.TextMacros && copy.find('@') != Text::npos) ExpandMacros(copy);
  if (Session.AtCodes && copy.find('@') != Text::npos) ExpandAtCodes(copy);
  return copy;
}

// Steps 6 to 8: quiet mode, the local echo, the send.
void Emit(Text& copy) {
  if (Session.QuietMode) std::erase(copy, '\a');
  LocalWrite(copy);
  if (Session.LocalMode) return;
  for (unsigned char c : copy) SendChar(c);
}

}  // namespace

void LostCarrierExit() {
  console::Local().WriteLine("No carrier..., Exiting with error level 99.");
  session::Halt(99);
}

void WriteText(std::string_view text) {
  Text copy = Expand(text);
  Emit(copy);
}

void WriteLine(std::string_view text) {
  Text copy = Expand(text);
  copy += "\r\n";
  Cut(copy);
  Emit(copy);
}

void NewLine() { WriteText("\r\n"); }

void GotoXY(uint8_t col, uint8_t row) {
  WriteText("\x1b[" + IntToText(row) + ";" + IntToText(col) + "H");
}

void SetColor(uint8_t attr) {
  if (!Session.AnsiColour) return;
  WriteText(ColorSequence(attr) + "m");
}

void ClearScreen() { WriteText("\x1b[2J"); }
void SaveCursor() { WriteText("\x1b[s"); }
void RestoreCursor() { WriteText("\x1b[u"); }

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

Text BackgroundSequence(uint8_t colour) {
  Text s = "\x1b[4";
  s += kColorOrder[colour & 7];
  return s;
}

// Queues one character; while the line refuses it, waits without spinning, ends
// the session when the carrier goes, and counts a line stuck for a minute as lost.
void SendChar(uint8_t c) {
  serial::SerialPort* port = session::Port;
  if (port == nullptr) return;
  if (!serial::TransmitReady(port)) {
    serial::Timer stall;
    serial::NewTimerSecs(stall, kSendStallSecs);
    int queued = serial::QueuedOutput(port);
    while (!serial::TransmitReady(port)) {
      if (!serial::CarrierDetect(port)) LostCarrierExit();
      if (serial::QueuedOutput(port) != queued) {
        queued = serial::QueuedOutput(port);
        serial::NewTimerSecs(stall, kSendStallSecs);
      } else if (serial::ElapsedSeconds(stall) >= kSendStallSecs) {
        LostCarrierExit();
      }
      serial::GiveUpTimeSlice(true);
    }
  }
  serial::PutChar(port, c);
}

Text IntToText(int32_t value, uint8_t width) {
  Text s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

}  // namespace kit::output

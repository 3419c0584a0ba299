// The output path: every text for the caller goes through WriteText, which expands
// the codes, echoes locally and sends to the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/base/colours.h"

namespace kit::serial {
struct SerialPort;
}

namespace kit::output {

// Texts are code page 437 bytes, at most 255 of them.
using Text = std::string;
constexpr size_t kMaxText = 255;
inline void Cut(Text& t) {
  if (t.size() > kMaxText) t.resize(kMaxText);
}

using base::kColorOrder;

// The door's own text: pipe codes, @X codes and text macros are expanded in it, so
// what a caller typed must never come through here (a caller could recolour or
// clear other callers' screens): WritePlainText and WritePlainLine send it as it is.
// Cut at kMaxText bytes before the codes are expanded, and the result again.
void WriteText(std::string_view text);
// As WriteText without the code steps: the text reaches the caller and the local
// screen exactly as held (a field being edited, say).
void WritePlainText(std::string_view text);
// As WritePlainText, then the line end: the text cut at 253 bytes so that the line
// end always goes out.
void WritePlainLine(std::string_view text);
void WriteLine(std::string_view text);
void NewLine();
void GotoXY(uint8_t col, uint8_t row);
void SetColor(uint8_t attr);
void ClearScreen();
void SaveCursor();
void RestoreCursor();
Text ColorSequence(uint8_t attr);
Text BackgroundSequence(uint8_t colour);
void SendChar(uint8_t c);
// Sends bytes as SendChar sends each of them, in one go.
void SendBytes(std::string_view bytes);
// A screen file's text, any length: local echo and send as WriteText does, but with
// its codes left as they are and no carrier test (the display tests per block).
void WriteFileText(std::string_view text);
// Returns once the line can take output; a stuck line or a lost carrier ends the
// session (exit code 99). SendChar and the key wait share it.
void WaitTransmitReady(serial::SerialPort* port);
Text IntToText(int32_t value, uint8_t width = 0);

// A screen of many small pieces put together before it goes out: each piece becomes
// exactly what its own call (WriteText, WriteLine, SetColor, ...) would send, and
// Write hands them to the local screen and the line as one, with one carrier test,
// instead of paying the output path per piece. A piece the macro step would put a
// value in goes out on its own, in its place (a value can act), and a full buffer
// (4 KB) goes out before more is gathered. What is gathered and not written goes
// nowhere.
class ComposedText {
 public:
  void AddText(std::string_view text);  // as WriteText
  void AddLine(std::string_view text);  // as WriteLine
  void AddNewLine();
  void AddColor(uint8_t attr);  // as SetColor
  void AddGotoXY(uint8_t col, uint8_t row);
  void AddClearScreen();
  // The carrier test, the local echo and the send of what was gathered.
  void Write();

 private:
  bool MustGoAlone(std::string_view cut) const;
  void Put(const char* bytes, size_t n);
  char bytes_[4096];
  size_t len_ = 0;
};

}  // namespace kit::output

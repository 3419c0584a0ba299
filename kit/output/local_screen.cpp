#include "kit/output/local_screen.h"

#include "kit/console/console.h"

namespace kit::output {

// Until the emulator writes the screen model, the echo is plain console output.
void LocalWrite(std::string_view text) {
  if (!text.empty()) console::Local().WritePlain(text);
}
void EmulateChar(uint8_t c) {
  char ch = static_cast<char>(c);
  console::Local().WritePlain(std::string_view(&ch, 1));
}
void AnsiReset() {}
void LocalBeep() {}
void SetCursorShape(char) {}
void HideCursor() {}
void ShowCursor() {}

}  // namespace kit::output

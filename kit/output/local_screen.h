// The local echo: the kit's own ANSI emulator writing the local text screen.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit::output {

void LocalWrite(std::string_view text);
void EmulateChar(uint8_t c);
void AnsiReset();
void LocalBeep();
void SetCursorShape(char letter);
void HideCursor();
void ShowCursor();

}  // namespace kit::output

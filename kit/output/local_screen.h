// The local echo: the kit's own ANSI emulator writing the local text screen.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit::output {

// Feeds every byte of text to the emulator, then tells the console the screen moved.
void LocalWrite(std::string_view text);
// One step of the emulator.
void EmulateChar(uint8_t c);
// Back to the start of a sequence; the colour flags and saved position stay.
void AnsiReset();
// Everything of the emulator to its start values: the reset state, the colour flags
// off, the saved position 1,1 and the underline cursor (program start, tests).
void ResetEmulator();
void LocalBeep();
// "B" block, "H" half block, "U" underline, "N" hidden; case ignored, others ignored.
void SetCursorShape(char letter);
void HideCursor();
void ShowCursor();

}  // namespace kit::output

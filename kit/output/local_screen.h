// The local echo: the kit's own ANSI emulator writing the local text screen.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit::console {
class TextScreen;
}

namespace kit::output {

// Feeds every byte of text to the emulator, then tells the console the screen moved.
void LocalWrite(std::string_view text);
// The same on another screen; the console, which shows only Screen(), is not told.
// There is one emulator: its modes, saved position and unfinished sequence are shared.
void LocalWrite(console::TextScreen& screen, std::string_view text);
// One step of the emulator.
void EmulateChar(uint8_t c);
// One step on another screen, with no notice to the console.
void EmulateChar(console::TextScreen& screen, uint8_t c);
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

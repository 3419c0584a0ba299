// Code page 437 as Unicode, for painting the PC screen and for plain output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit::console {

// The glyph of PC character c as a Unicode code point (0x00-0x1F and 0x7F as the
// PC draws them: smileys, arrows, the house).
char32_t Cp437Glyph(uint8_t c);

// The glyph of c as UTF-8 (at most 3 bytes), into out; returns its length.
int Cp437GlyphUtf8(uint8_t c, char out[4]);

// Text for a UTF-8 terminal: bytes 0x20-0x7E as they are, controls 0x00-0x1F kept as
// controls, every other byte as its glyph.
std::string Cp437ToUtf8(std::string_view text);

// Text from a caller or a file for the sysop's terminal: every byte as its glyph in
// UTF-8, the control bytes too (0 as a blank), so nothing in it can steer the
// terminal; padded with blanks to columns glyphs.
std::string Cp437ToTerminal(std::string_view text, size_t columns = 0);

}  // namespace kit::console

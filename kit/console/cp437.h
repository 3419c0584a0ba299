// Code page 437 as Unicode, for painting the PC screen and for plain output.
#pragma once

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

}  // namespace kit::console

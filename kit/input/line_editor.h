// The line editor: one field typed by the caller or the sysop.
#pragma once

#include <cstdint>
#include <string>

namespace kit::input {

extern bool InputAborted;

void InputLine(std::string& text, uint8_t max_len, bool clear_first, bool upper_case,
               uint8_t fill_char);

}  // namespace kit::input

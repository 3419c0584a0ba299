// The line editor: one field typed by the caller or the sysop.
#pragma once

#include <cstdint>
#include <string>

namespace kit::input {

// Set by InputLine: true when the last edit ended with ESC.
extern bool InputAborted;

// Edits text in a field of max_len columns at the cursor until ENTER (text takes
// what was typed) or ESC (text keeps the value it had, cut to max_len; InputAborted
// set). clear_first starts from an empty field; upper_case makes typed letters
// capitals; fill_char is shown in the field's empty columns. The field is shown as
// typed (no codes), and a line end follows. vududa::EditLine returns the outcome.
void InputLine(std::string& text, uint8_t max_len, bool clear_first, bool upper_case,
               uint8_t fill_char);

}  // namespace kit::input

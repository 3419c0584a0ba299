#include "kit/input/line_editor.h"

namespace kit::input {

bool InputAborted = false;

// The line editor is built here.
void InputLine(std::string&, uint8_t, bool, bool, uint8_t) {}

}  // namespace kit::input

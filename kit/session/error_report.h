// The framed run-time error report shown to caller and sysop by ErrorTrap.
#pragma once

#include <cstdint>

namespace kit::session {

void ErrorReport();
void ErrorClassText(uint8_t number);

}  // namespace kit::session

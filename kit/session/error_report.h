// The framed run-time error report shown to caller and sysop by ErrorTrap.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit::session {

void ErrorReport();
void ErrorClassText(uint8_t number);
// The message of a run-time error number ("File access denied").
std::string_view RunErrorMessage(uint8_t number);

}  // namespace kit::session

// Command-line switches: two passes inside StartSession, the switch help and the
// abnormal-termination report.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit::session {

// Pass 1 (before the drop files: help, node, local screen) or pass 2 (after them).
void ParseSwitches(int pass);
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void AbnormalTermination(uint8_t code, std::string_view detail);

}  // namespace kit::session

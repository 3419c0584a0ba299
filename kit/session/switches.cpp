#include "kit/session/switches.h"

#include "kit/session/runtime.h"

namespace kit::session {

// The two passes over the command line are built here.
void ParseSwitches(int) {}
void ShowSwitchHelp() { Halt(0); }
void AbnormalTermination(uint8_t code, std::string_view) { Halt(code); }

}  // namespace kit::session

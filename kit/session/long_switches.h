// Long switches ("--name=value", "--name"), read in switch pass 1 from one table.
#pragma once

#include <string_view>

namespace kit::session {

// One argument that starts with "--": a switch of the table takes its value; a
// name the table lacks ends the door with the abnormal-termination report, code 1,
// the option named.
void ApplyLongSwitch(std::string_view arg);
// Whether a word of a switch equals b (ASCII, lower case) without regard to case.
bool SameSwitchWord(std::string_view a, std::string_view b);
// The session log's path from a well-formed "--log=PATH", and nothing from any
// other argument: taken before the pass, so that the log records a start-up
// failure of the pass wherever --log stands.
void TakeLogPath(std::string_view arg);

// The value of the last "--name=value" on the command line, looked up before any
// switch acts; empty when there is none.
std::string_view LongSwitchValue(std::string_view name);

}  // namespace kit::session

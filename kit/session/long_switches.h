// Long switches ("--name=value", "--name"), read in switch pass 1 from one table.
#pragma once

#include <string_view>

namespace kit::session {

// One argument that starts with "--": a switch of the table takes its value; a
// name the table lacks is skipped, as an unknown letter is.
void ApplyLongSwitch(std::string_view arg);

// The value of the last "--name=value" on the command line, looked up before any
// switch acts; empty when there is none.
std::string_view LongSwitchValue(std::string_view name);

}  // namespace kit::session

// The door the kit runs in: its name and version, given by the door at start. The
// log's environment variable, temporary files and the node monitor's sockets are
// named after it.
#pragma once

#include <string>
#include <string_view>

namespace kit::base {

// The name a door has before it gives its own.
inline constexpr std::string_view kDefaultDoorName = "vududa";

// Whether name can name the door: 1 to 32 lower-case letters, digits, '-' or '_',
// starting with a letter (it becomes part of file names and a variable's name).
bool ValidDoorName(std::string_view name);
// Gives the kit the door's name and version; false (nothing changed) for a name
// that is not valid.
bool SetDoorIdentity(std::string_view name, std::string_view version);
// The door's name, kDefaultDoorName until one was given.
const std::string& DoorName();
// The door's version as it gave it; empty until then.
const std::string& DoorVersion();
// The environment variable of the session log's path: the name in capitals, '-' as
// '_', then "_LOG" (QORREQ_LOG for qorreq).
std::string LogVariableName();
// Back to the default name (tests run many doors in one process).
void ResetDoorIdentity();

}  // namespace kit::base

// Which drop file a directory offers: the most recently modified of the names the
// kit reads, the order of the names breaking ties. The door's --dropfile=DIR and
// qorreq-dropfile show DIR both choose by it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit::session {

// The names a directory is searched for, in the order that breaks a tie:
// DOOR32.SYS, DOOR.SYS, DORINFO<node>.DEF, DORINFO1.DEF, CHAIN.TXT,
// PCEDOOR.DA<digit>.
std::array<std::string, 6> DropFileNames(int64_t dorinfo_node, int pcexpress_digit);

// The host path of the newest of those names in the directory, each matched
// without regard to case (the exact spelling first); empty when there is none.
std::string FindNewestDropFile(std::string_view dir, int64_t dorinfo_node, int pcexpress_digit);

// The sysop's line when there is none: "DIR: no drop file in the directory (...)".
std::string NoDropFileText(std::string_view dir, int64_t dorinfo_node, int pcexpress_digit);

}  // namespace kit::session

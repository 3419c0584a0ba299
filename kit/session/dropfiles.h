// The PC-Express drop files: the BBS path, reading both records at start, writing
// them back at the end, and the line.
#pragma once

#include <cstdint>

namespace kit::session {

void BuildBBSPath();
void ReadDoorInfo();
void ReadBoardConfig();
// ErrorTrap's write-back of the door information record (minutes left stored).
void WriteBackDoorInfo();
// ErrorTrap's write-back of the board configuration record, unchanged.
void WriteBackBoardConfig();
// Opens the session's line as the door information record says (OpenLine).
void OpenLine();

}  // namespace kit::session

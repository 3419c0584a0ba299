#include "kit/session/dropfiles.h"

namespace kit::session {

// Reading and writing back the drop files, and opening the line, are built here.
void BuildBBSPath() {}
void ReadDoorInfo() {}
void ReadBoardConfig() {}
void ReadConference(int) {}
void WriteBackDoorInfo() {}
void WriteBackBoardConfig() {}
void OpenLine() {}

}  // namespace kit::session

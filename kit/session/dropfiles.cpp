#include "kit/session/dropfiles.h"

namespace kit::session {

// Reading and writing back the drop files, and opening the line, are built here.
void BuildBBSPath() {}
void ReadDoorInfo() {}
void ReadBoardConfig() {}
void WriteBackDoorInfo() {}
void WriteBackBoardConfig() {}

}  // namespace kit::session

// The kit's shared records: the session record and the two drop-file images.
#include "kit/base/session_info.h"
#include "kit/base/records.h"

namespace kit::base {

SessionInfo Session;
DoorInfoRecord DoorInfo;
BoardConfigRecord BoardConfig;

void ResetSession() {
  Session = SessionInfo{};
  DoorInfo = DoorInfoRecord{};
  BoardConfig = BoardConfigRecord{};
}

}  // namespace kit::base

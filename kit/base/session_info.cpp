// The kit's shared records: the session record and the two drop-file images.
#include "kit/base/session_info.h"
#include "kit/base/records.h"

namespace kit::base {

SessionInfo Session;
DoorInfoRecord DoorInfo;
BoardConfigRecord BoardConfig;

uint32_t BbsNodeNumber() {
  if (Session.NodeSwitch >= 0) return static_cast<uint32_t>(Session.NodeSwitch);
  if (Session.DropFile == DropKind::PcExpress) return DoorInfo.Get(di::BbsNode);
  return Session.NodeNumber;
}

void ResetSession() {
  Session = SessionInfo{};
  DoorInfo = DoorInfoRecord{};
  BoardConfig = BoardConfigRecord{};
}

}  // namespace kit::base

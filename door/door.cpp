// The door program: the session, the start-up checks, then the board.
#include "door/door.h"

#include "door/help.h"
#include "door/usage.h"
#include "kit/base/door_identity.h"
#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/session/session.h"

namespace door {

void RunDoor() {
  kit::base::SetDoorIdentity("qorreq", DoorVersion());
  kit::session::StartSession();
  kit::base::Session.AnsiColour = true;  // whatever the switches and drop file said
  if (!kit::base::Session.DoorInfoLoaded) {
    ShowUsageScreen();
    kit::base::Halt(0);
  }
  RunBoard();
  kit::base::Halt(0);
}

}  // namespace door

#include "door/door.h"

#include "door/usage.h"
#include "kit/session/runtime.h"
#include "kit/session/session.h"
#include "kit/session/session_info.h"

namespace door {

void RunDoor() {
  kit::session::StartSession();
  kit::session::Session.AnsiColour = true;  // whatever the switches and drop file said
  if (!kit::session::Session.DoorInfoLoaded) {
    ShowUsageScreen();
    kit::session::Halt(0);
  }
  RunBoard();
  kit::session::Halt(0);
}

}  // namespace door

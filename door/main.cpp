#include "door/door.h"
#include "kit/base/runtime.h"
#include "kit/session/session.h"

int main(int argc, char** argv) {
  kit::session::SetCommandLine(argc, argv);
  return kit::base::RunProgram(kit::session::InitialiseLayers, door::RunDoor);
}

// The process entry: the command line kept, the kit's run time runs the door.
#include "door/door.h"
#include "kit/base/runtime.h"
#include "kit/session/session.h"

int main(int argc, char** argv) {
  kit::session::SetCommandLine(argc, argv);
  return kit::base::RunProgram(kit::session::InitialiseLayers, door::RunDoor);
}

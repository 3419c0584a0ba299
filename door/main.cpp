#include "door/door.h"
#include "kit/session/runtime.h"
#include "kit/session/session.h"

int main(int argc, char** argv) {
  kit::session::SetCommandLine(argc, argv);
  return kit::session::RunProgram(door::RunDoor);
}

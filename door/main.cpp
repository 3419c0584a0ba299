// The process entry: --help and --version first, then the command line kept and
// the kit's run time running the door.
#include <iostream>

#include "door/door.h"
#include "door/help.h"
#include "kit/base/runtime.h"
#include "kit/session/session.h"

int main(int argc, char** argv) {
  if (int code = door::AnswerInfoOption(argc, argv, std::cout); code >= 0) return code;
  kit::session::SetCommandLine(argc, argv);
  return kit::base::RunProgram(kit::session::InitialiseLayers, door::RunDoor);
}

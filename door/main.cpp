// The process entry: --help and --version first, then the command line kept and
// the kit's run time running the door.
#include <cstdio>
#include <string>

#include "door/door.h"
#include "door/help.h"
#include "kit/base/runtime.h"
#include "kit/session/session.h"

int main(int argc, char** argv) {
  // Standard output through stdio: an iostream would set up its locales at every
  // start for two answers that are rarely asked.
  std::string answer;
  if (int code = door::AnswerInfoOption(argc, argv, answer); code >= 0) {
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fflush(stdout);
    return code;
  }
  kit::session::SetCommandLine(argc, argv);
  return kit::base::RunProgram(kit::session::InitialiseLayers, door::RunDoor);
}

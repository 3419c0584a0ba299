// The qorreq-dropfile program: shows and makes the drop files the door reads.
#include <cstdio>
#include <string>
#include <vector>

#include "kit/base/door_identity.h"
#include "kit/base/files.h"
#include "tools/dropfile_tool.h"

// Runs the command line and writes what it produced.
int main(int argc, char** argv) {
  // The door's name for the kit: its temporary files are named as the door's are.
  kit::base::SetDoorIdentity("qorreq", {});
  kit::base::RemoveTemporaryOnSignals();  // a killed write-back leaves no copy behind
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  int code = tools::RunDropfile(args, out, err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return code;
}

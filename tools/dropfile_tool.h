// qorreq-dropfile: shows what the kit reads from a drop file, and writes a test
// caller's drop files in any format the kit reads.
#pragma once

#include <string>
#include <vector>

namespace tools {

// The exit codes of qorreq-dropfile.
enum DropfileExit : int {
  kDropfileOk = 0,
  kDropfileBadArguments = 1,
  kDropfileFileProblem = 2,  // missing, unreadable, or cannot be written
  kDropfileFault = 3,        // the door would refuse the file (its code 4)
};

// Runs one command line (args without the program name); what the sysop reads goes
// to out, messages to err. Returns the exit code.
int RunDropfile(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace tools

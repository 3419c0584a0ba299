// qorreq-admin: the sysop's commands on the request data file.
#pragma once

#include <string>
#include <vector>

namespace tools {

// The exit codes of qorreq-admin.
enum AdminExit : int {
  kAdminOk = 0,
  kAdminBadArguments = 1,
  kAdminFileProblem = 2,
  kAdminDamage = 3,  // check found what the door does not write
};

// Runs one command line (args without the program name); what the sysop reads goes
// to out, messages to err. Returns the exit code.
int RunAdmin(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace tools

// --help and --version: answered before the kit starts, so they work anywhere.
#pragma once

#include <string>

namespace door {

// The door's version ("1.0.0"), as the build names it; the tools print it too.
const char* DoorVersion();
// The door's version and the kit's, as --version prints them.
std::string VersionText();
// The last line of the door's and every tool's --help: where bugs are reported.
std::string BugReportLine();
// The summary --help prints: switches, long options, environment, exit codes.
std::string HelpText();

// Puts the answer to the first --help or --version among the arguments in out and
// returns 0; returns -1 when neither is there. The caller prints it: no stream is
// set up in the door for what only these two print.
int AnswerInfoOption(int argc, char** argv, std::string& out);

}  // namespace door

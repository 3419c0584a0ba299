// --help and --version: answered before the kit starts, so they work anywhere.
#pragma once

#include <iosfwd>
#include <string>

namespace door {

// The door's version and the kit's, as --version prints them.
std::string VersionText();
// The summary --help prints: switches, long options, environment, exit codes.
std::string HelpText();

// Prints the answer to the first --help or --version among the arguments to out
// and returns 0; returns -1 when neither is there.
int AnswerInfoOption(int argc, char** argv, std::ostream& out);

}  // namespace door

// The sysop's tools' command lines, read with getopt_long: --opt=V and --opt V,
// unambiguous abbreviations of the long names, short letters, "--" ending the
// options; and the lines every tool's --help and --version share.
#pragma once

#include <string>
#include <vector>

namespace tools {

// One option a tool takes.
struct OptionSpec {
  const char* name;  // the long name, without "--"
  bool value;        // whether it takes a value
  char letter = 0;   // its short form; 0 for none
};

// An option as given: the index of its entry in the table and its value.
struct GivenOption {
  size_t index;
  std::string value;
};

// A command line once read: the options in order, the other words in order, and
// what was wrong with it (empty when nothing was).
struct Arguments {
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
  std::string mistake;
};

// Reads args (without the program name) against options; context ("for show") goes
// into the message for an unknown option. Options may come before, among and after
// the operands; every word after "--" is an operand.
Arguments ReadArguments(const std::vector<std::string>& args,
                        const std::vector<OptionSpec>& options, const std::string& context = "");

// What --version prints: the program, the project and the version, one line.
std::string VersionLine(const std::string& program);
}  // namespace tools

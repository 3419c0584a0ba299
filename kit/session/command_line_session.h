// A session from the command line instead of a drop file (--caller with --minutes,
// --security and --line), and the start of a kit door, which needs a session from
// one or the other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit::session {

// The defaults that --help states.
constexpr int16_t kDefaultCallerMinutes = 60;
constexpr uint16_t kDefaultCallerSecurity = 10;

// --caller=NAME: the caller's name (1 to 30 characters, no control bytes).
void SetCallerSwitch(std::string_view value);
// --minutes=N: the caller's minutes, 0 to 32767.
void SetMinutesSwitch(std::string_view value);
// --security=N: the caller's security level, 0 to 65535.
void SetSecuritySwitch(std::string_view value);
// Whether --caller was given.
bool CommandLineSessionGiven();
// The session record filled from the switches, as a text drop file would fill it:
// remote on the --line device when one was given, else local; ANSI on.
void ReadCommandLineSession();
// The switches forgotten (ResetKit).
void ResetCommandLineSession();

// The summary a kit door prints for --help: the switches and long options (with
// the defaults above), the environment (the log's variable named for the door) and
// the exit codes.
std::string KitHelpText();
// Whether the command line asks for --help (the name without regard to case).
bool HelpAsked(int argc, char** argv);

// StartSession for a kit door: a start without a drop file or --caller ends with
// the drop-file fault's report on the console and in the session log.
void StartDoorSession();

}  // namespace kit::session

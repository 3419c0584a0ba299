// Session start and end: the layers' start-up, StartSession, ReportStartFailure and
// the exit procedure ErrorTrap.
#pragma once

#include <string>
#include <string_view>

namespace kit::session {

// The command line as the process got it (argv[0] first).
void SetCommandLine(int argc, char** argv);
int ArgCount();                   // arguments after the program name
std::string_view Arg(int index);  // 1-based, as ParamStr

// Initialises the kit's layers in their fixed order; the door's entry hands it to
// RunProgram.
void InitialiseLayers();
// Puts every layer's state back to its start, lowest layer first (tests run many
// sessions in one process).
void ResetKit();

// Switches, drop files and the line: returns only when the session may go on. A
// session from a drop file then serves its local screen to node monitors, from the
// first wait on (once the first screen has gone out).
void StartSession();

// The program name the node monitor's sockets are found under (see
// console::ServeMonitor); the door sets it before StartSession.
void SetMonitorName(std::string_view name);
// The program name of the node monitor's sockets and of the node pool's locks: the
// one SetMonitorName gave, else the door's.
const std::string& BoardAppName();
// Serves the local screen of this node to monitors, when the console is the host's
// own; a socket that cannot be served is named in one console line.
void ServeLocalScreen();

// Tells the console where the caller's line is, as the line layer knows it.
void NoteCallerLine();

// A start-up failure on the local console, then the process ends with code.
[[noreturn]] void ReportStartFailure(std::string_view message, int code);

// A connection turned away before the session runs: one line to the caller (when
// the line is open), why on the console and in the log's end line, then the process
// ends with code.
[[noreturn]] void RefuseConnection(std::string_view to_caller, std::string_view why, int code);

// The exit procedure; installed by StartSession, run by the exit chain.
void ErrorTrap();

}  // namespace kit::session

// Session start and end: the start-up chain, StartSession, ReportStartFailure and
// the exit procedure ErrorTrap, and the session's open line.
#pragma once

#include <string_view>

#include "kit/serial/port.h"

namespace kit::session {

// The open line to the caller and its modem link; null in a local session.
extern serial::SerialPort* Port;
extern serial::ModemLink* Modem;

// The command line as the process got it (argv[0] first).
void SetCommandLine(int argc, char** argv);
int ArgCount();                    // arguments after the program name
std::string_view Arg(int index);   // 1-based, as ParamStr

// Initialises the kit's layers in their fixed order; RunProgram calls it.
void InitialiseLayers();

// Switches, drop files and the line: returns only when the session may go on.
void StartSession();

// A start-up failure on the local console, then the process ends with code.
[[noreturn]] void ReportStartFailure(std::string_view message, int code);

// The exit procedure; installed by StartSession, run by the exit chain.
void ErrorTrap();

}  // namespace kit::session

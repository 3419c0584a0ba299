// A door's program and session: the entry that runs the door, how a session ends,
// what the kit knows about the caller, and the session log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vududa/version.h"

namespace vududa {

// The whole program, for main to return: the door's name and version given to the
// kit (the name is 1 to 32 of a-z, 0-9, '-', '_', starting with a letter: it names
// the log's variable NAME_LOG, temporary files and the node monitor's sockets), the
// kit's start-up, the session from the drop file or --caller, door, then the kit's
// exit steps (drop file written back, line put back, log's end line) whatever way
// door ended. Returns the exit code: 0 when door returns, else the code of the Halt
// or run-time error that ended it. A start without a drop file or --caller ends
// with a report on the console and in the log, exit code 4. A name that is not
// valid is reported on standard error and ends with code 1 before anything runs.
// --help prints the kit's summary of the switches and options and returns 0.
int RunDoor(int argc, char** argv, std::string_view name, std::string_view version,
            const std::function<void()>& door);

// Ends the session with an exit code. The kit unwinds the door's frames with an
// exception of its own to RunDoor, so destructors run; a door that catches every
// exception (catch (...)) must throw it again. The kit ends the session this way
// itself when the caller hangs up (code 99 on a lost carrier), runs out of time or
// stays idle too long (0), or the sysop throws the caller out (0).
[[noreturn]] void Halt(int code);

// A fault the door cannot go on from (a file that cannot be written, say) is a
// run-time error: the kit reports its number on the caller's screen and in the log,
// then ends with exit code 0. Any other exception that leaves the door counts as
// run-time error 217 (203 for std::bad_alloc).

// The caller's name as the drop file gives it (code page 437), at most 30 bytes.
std::string CallerName();
// The caller's minutes left in this call.
int MinutesLeft();
// The node number as the BBS knows it.
std::uint32_t NodeNumber();
// The caller's security level.
std::uint32_t SecurityLevel();
// Whether the session is on the local console only (no caller's line).
bool LocalSession();
// Whether the caller's terminal takes ANSI colour and cursor codes.
bool AnsiCaller();

// Appends "WORD: TEXT" to the session log after its time stamp and node, when the
// sysop keeps one (--log=PATH, or the door's NAME_LOG variable); control bytes are
// shown as their PC glyphs, so a caller's text cannot break the line.
void LogEvent(std::string_view word, std::string_view text);

}  // namespace vududa

// The kit's run time: process end by Halt, run-time errors, the chain of exit
// procedures and the program entry that runs that chain exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kit::base {

// Thrown by Halt; unwinds to the program entry, where the exit chain runs.
struct HaltRequest {
  int code;
};

// A run-time error: its number and its two location values (file hash, line).
struct RunError {
  uint8_t number;
  uint16_t where_file;
  uint16_t where_line;
};

// The pending run-time error, set when the entry catches one; cleared by the report.
struct PendingError {
  bool pending = false;
  RunError error{};
};
extern PendingError Pending;

// The exit code the process will end with; exit procedures may change it.
extern int ExitCode;

// Ends the process with code: unwinds to the entry, whose exit chain then runs.
[[noreturn]] void Halt(int code);

// Raises run-time error number at a source location (see KIT_RUN_ERROR).
[[noreturn]] void RaiseRunError(uint8_t number, std::string_view file, int line);

// 16-bit hash of a source file's base name, the first location value of an error.
uint16_t SourceHash(std::string_view file);

#define KIT_RUN_ERROR(n) ::kit::base::RaiseRunError((n), __FILE__, __LINE__)

// An exit procedure; the chain runs them newest first, once each.
using ExitProc = std::function<void()>;

// Adds an exit procedure to the chain (the Pascal-style ExitProc slot).
void ChainExitProc(ExitProc proc);

// Takes the newest exit procedure out of the chain; ErrorTrap uses it to run only
// its own steps before the platform layers' procedures.
ExitProc UnchainExitProc();

// Runs body as the program: descriptors 0 to 2 made valid and the signals taken
// first, then init (the layers' start-up), body, then the exit chain once, whatever
// way they ended (return, Halt, run-time error, exception, signal). Returns the
// exit code for main.
int RunProgram(const std::function<void()>& init, const std::function<void()>& body);

// Runs the exit chain once, newest procedure first (RunProgram's end).
void RunExitChain();

// The program framed step by step instead of by RunProgram, for callers that
// cannot take an exception (the C interface): BeginProgram does what RunProgram
// does first; RunStepOrExit runs one step and, when the step ended the program (a
// Halt, a run-time error, any exception), runs the exit chain and ends the process
// with the code RunProgram would have returned; EndProgram runs the chain with
// code and ends the process.
void BeginProgram();
void RunStepOrExit(const std::function<void()>& step);
[[noreturn]] void EndProgram(int code);

// True once RunProgram has begun the exit chain: what the session was to do later
// no longer starts.
bool ProgramEnding();

// Descriptor that becomes readable when a signal arrived, so a poll wakes up.
int SignalFd();
// True, once, when a SIGHUP, SIGTERM, SIGINT or SIGQUIT arrived since the last call.
bool TakeSignal();
// True when such a signal has arrived and not been taken yet (it stays).
bool SignalWaiting();
// The number of the last of those signals to arrive; 0 when none has.
int LastSignal();
// "SIGHUP", "SIGTERM", else "signal N".
std::string SignalName(int sig);

}  // namespace kit::base

// The key wait and the session watchdogs it runs (carrier, inactivity, time limit),
// with the small operations the watchdogs share.
#pragma once

#include <cstdint>

namespace kit::input {

// Whether the last key came from the caller (false: the local keyboard).
extern bool RemoteKey;
extern bool IdleWarned;
extern bool TimeWarned;

// What the key wait asks of the sysop console, installed by start-up (and tests);
// with none installed, local keys are plain keys and nothing is redrawn.
struct SysopHook {
  // Offered every local key first; true when it was a console command.
  bool (*handle_key)(uint8_t& key) = nullptr;
  // Each pass of the wait: brings the status bar up to date.
  void (*update)() = nullptr;
};
void SetSysopHook(SysopHook hook);

// Waits for one key from the local keyboard or the caller's line.
uint8_t WaitKey();
// The forced end of a session: the line is hung up unless local, exit code 0.
[[noreturn]] void HangUpAndExit();
// A colour change sent as pipe codes, foreground and background, for ANSI callers.
void SetPipeColor(uint8_t fore, uint8_t back);
// One character from the caller's line, once the line can take output again.
void ReadRemoteKey(uint8_t& key);

// Puts the input layer's run state back (TimeWarned, InputAborted and the rest), for tests.
void ResetInput();

}  // namespace kit::input

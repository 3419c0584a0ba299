// Tick timers on the BIOS tick count (the time of day in ticks) and the idle call.
#pragma once

#include <cstdint>

namespace kit::serial {

constexpr uint32_t kTicksPerDay = 1573040;

struct Timer {
  uint32_t start = 0;
  uint32_t expiry = 0;
};

// Milliseconds since local midnight on the replaceable clock.
uint64_t MsOfDay();
// Ticks since local midnight: seconds times 1573040/86400.
uint32_t TickCount();

void NewTimer(Timer& t, uint32_t ticks);
void NewTimerSecs(Timer& t, uint32_t secs);
bool TimerExpired(const Timer& t);
uint32_t ElapsedTicks(const Timer& t);
uint32_t ElapsedSeconds(const Timer& t);
// Returns after n ticks; the output queued for the line leaves first.
void DelayTicks(int32_t n);
// Returns after ms milliseconds on the clock (the door's half-second pauses).
void DelayMs(int ms);

// Gives the processor away: a poll on the line and the local keyboard for at most
// one tick, returning at once when either has input (or, with want_send, when the
// line can take output). Queued line output is handed over first; a SIGHUP or
// SIGTERM that arrived ends the process as a lost carrier.
void GiveUpTimeSlice(bool want_send = false);

}  // namespace kit::serial

// Tick timers on the BIOS tick count (the time of day in ticks) and the one rule
// for time elapsed across midnight; every clock read goes through the clock.
#pragma once

#include <cstdint>

namespace kit::base {

constexpr uint32_t kTicksPerDay = 1573040;
constexpr uint64_t kMsPerDay = 86400000;

struct Timer {
  uint32_t start = 0;
  uint32_t expiry = 0;
};

// Milliseconds since local midnight on the replaceable clock.
uint64_t MsOfDay();
// Milliseconds from start (an MsOfDay reading) to now, counted across midnight.
uint64_t MsSince(uint64_t start);
// Ticks since local midnight: seconds times 1573040/86400.
uint32_t TickCount();

void NewTimer(Timer& t, uint32_t ticks);
void NewTimerSecs(Timer& t, uint32_t secs);
bool TimerExpired(const Timer& t);
uint32_t ElapsedTicks(const Timer& t);
uint32_t ElapsedSeconds(const Timer& t);
// Milliseconds from now until ElapsedSeconds(t) reaches secs; 0 when it has.
uint64_t MsUntilElapsedSeconds(const Timer& t, uint32_t secs);
// Milliseconds from now until the clock's minute changes.
uint32_t MsUntilNextMinute();

}  // namespace kit::base

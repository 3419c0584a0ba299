// Tick arithmetic on the replaceable clock: timers that survive midnight.
#include "kit/base/ticks.h"

#include "kit/base/clock.h"

namespace kit::base {

// Milliseconds since local midnight on the replaceable clock.
uint64_t MsOfDay() {
  LocalTime t = TheClock().Now();
  return ((static_cast<uint64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 +
         static_cast<uint64_t>(t.hundredths) * 10;
}

// A reading earlier than start was taken after midnight.
uint64_t MsSince(uint64_t start) {
  uint64_t now = MsOfDay();
  return now >= start ? now - start : now + kMsPerDay - start;
}

uint32_t TickCount() { return static_cast<uint32_t>(MsOfDay() * kTicksPerDay / kMsPerDay); }

// The expiry may lie past the day's last tick; TimerExpired counts it across midnight.
void NewTimer(Timer& t, uint32_t ticks) {
  if (ticks > kTicksPerDay) ticks = kTicksPerDay;
  t.start = TickCount();
  t.expiry = t.start + ticks;
}

void NewTimerSecs(Timer& t, uint32_t secs) {
  NewTimer(t, static_cast<uint32_t>(static_cast<uint64_t>(secs) * 1675 / 92));
}

// A count below the start means midnight has passed since the timer began.
bool TimerExpired(const Timer& t) {
  uint32_t now = TickCount();
  return now > t.expiry || (now < t.start && now + kTicksPerDay > t.expiry);
}

uint32_t ElapsedTicks(const Timer& t) {
  uint32_t now = TickCount();
  return now < t.start ? kTicksPerDay - t.start + now : now - t.start;
}

uint32_t ElapsedSeconds(const Timer& t) {
  return static_cast<uint32_t>((static_cast<uint64_t>(ElapsedTicks(t)) + 9) * 92 / 1675);
}

// The first tick count at which the elapsed seconds reach secs, turned into the
// first reading of the clock (in hundredths) whose tick count is that one.
uint64_t MsUntilElapsedSeconds(const Timer& t, uint32_t secs) {
  auto seconds_at = [](uint64_t ticks) { return (ticks + 9) * 92 / 1675; };
  uint64_t need = static_cast<uint64_t>(secs) * 1675 / 92;
  need = need > 9 ? need - 9 : 0;
  while (need > 0 && seconds_at(need - 1) >= secs) --need;
  while (seconds_at(need) < secs) ++need;
  if (ElapsedTicks(t) >= need) return 0;
  uint64_t now = MsOfDay();
  if (TickCount() < t.start) now += kMsPerDay;  // midnight has passed since the start
  uint64_t target = t.start + need;
  uint64_t at = (target * kMsPerDay + kTicksPerDay - 1) / kTicksPerDay;
  at = (at + 9) / 10 * 10;  // the clock reads hundredths
  return at > now ? at - now : 1;
}

uint32_t MsUntilNextMinute() {
  LocalTime t = TheClock().Now();
  return static_cast<uint32_t>(60000 - (t.second * 1000 + t.hundredths * 10));
}

}  // namespace kit::base

// Minutes left in the call, counted on the clock from the session's start time.
#include "kit/base/time_left.h"

#include "kit/base/clock.h"
#include "kit/base/session_info.h"

namespace kit::base {

// Seconds are ignored, so the first minute is used up when the clock's minute
// changes. A call started before any midnight is counted across it (no call lasts a
// day: the limit is at most 999 minutes).
int16_t TimeLeft() {
  constexpr int kMinutesPerDay = 24 * 60;
  const SessionInfo& s = Session;
  LocalTime now = TheClock().Now();
  int used = now.hour * 60 + now.minute - (s.StartTime.hour * 60 + s.StartTime.minute);
  if (used < 0) used += kMinutesPerDay;
  return static_cast<int16_t>(static_cast<uint16_t>(s.TimeAllowedMins - used));
}

}  // namespace kit::base

#include "kit/input/input.h"
#include "kit/serial/clock.h"
#include "kit/session/session_info.h"

namespace kit::input {

// Minutes left in this call: the minutes allowed less the clock minutes since the
// drop file was read. Seconds are ignored, so the first minute is used up when the
// clock's minute changes. A call started before any midnight is counted across it
// (no call lasts a day: the limit is at most 999 minutes).
int16_t TimeLeft() {
  constexpr int kMinutesPerDay = 24 * 60;
  const session::SessionInfo& s = session::Session;
  serial::LocalTime now = serial::TheClock().Now();
  int used = now.hour * 60 + now.minute - (s.StartTime.hour * 60 + s.StartTime.minute);
  if (used < 0) used += kMinutesPerDay;
  return static_cast<int16_t>(static_cast<uint16_t>(s.TimeAllowedMins - used));
}

}  // namespace kit::input

// The one replaceable clock: the time of day that every timer reads, and the wait
// that gives the processor away. A test puts a fake here to move time.
#pragma once

#include <poll.h>

#include <cstdint>

namespace kit::base {

struct LocalTime {
  int year = 1970;
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int weekday = 4;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time of day.
  virtual LocalTime Now() = 0;
  // Blocks until one of fds is ready or ms milliseconds have passed (a real clock
  // polls; a fake one moves its time on by ms). Returns what poll returns.
  virtual int Wait(pollfd* fds, int nfds, int ms) = 0;
};

// The real clock: CLOCK_REALTIME in the local time zone, waits in poll.
class SystemClock : public Clock {
 public:
  LocalTime Now() override;
  int Wait(pollfd* fds, int nfds, int ms) override;

 private:
  // The last second turned into local time: the kit asks many times a second, and
  // the conversion costs more than the rest of a small screen.
  long converted_sec_ = -1;
  LocalTime converted_{};
};

Clock& TheClock();
// Replaces the clock; null puts the system clock back.
void SetClock(Clock* clock);

}  // namespace kit::base

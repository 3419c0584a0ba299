// The system clock: local time of day and waits in poll.
#include "kit/base/clock.h"

#include <time.h>

#include <cerrno>

namespace kit::base {

namespace {
// Null stands for the built-in system clock; a clock set here is borrowed, so it must outlive its
// use.
Clock* current = nullptr;
}

Clock& TheClock() {
  static SystemClock system;
  return current ? *current : system;
}

void SetClock(Clock* clock) { current = clock; }

LocalTime SystemClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Within one second the earlier conversion is reused.
  if (static_cast<long>(ts.tv_sec) != converted_sec_) {
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    converted_ = LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday,
                           t.tm_hour,        t.tm_min,     t.tm_sec,  0};
    converted_sec_ = static_cast<long>(ts.tv_sec);
  }
  LocalTime now = converted_;
  // One hundredth is 10,000,000 ns, so 987,654,321 ns gives 98.
  now.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return now;
}

int SystemClock::Wait(pollfd* fds, int nfds, int ms) {
  int r = poll(fds, static_cast<nfds_t>(nfds), ms);
  // A signal therefore looks like a timeout, possibly before ms has passed.
  if (r < 0 && errno == EINTR) return 0;
  return r;
}

}  // namespace kit::base

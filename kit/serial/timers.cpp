#include "kit/serial/timers.h"

#include <poll.h>

#include "kit/console/console.h"
#include "kit/serial/clock.h"
#include "kit/serial/port.h"
#include "kit/session/runtime.h"
#include "kit/session/session.h"

namespace kit::serial {

namespace {

constexpr int kTickMs = 55;

// Waits up to ms with only the signal pipe (and optionally the line and keyboard)
// in the poll set.
void PollOnce(int ms, bool with_inputs, bool want_send) {
  pollfd fds[3];
  int n = 0;
  int sig = session::SignalFd();
  if (sig >= 0) fds[n++] = {sig, POLLIN, 0};
  SerialPort* port = session::Port;
  if (with_inputs) {
    if (port != nullptr) {
      int fd = PortPollFd(port, want_send);
      if (fd >= 0) fds[n++] = {fd, static_cast<short>(want_send ? POLLOUT : POLLIN), 0};
    }
    // A wait to send leaves the keyboard out: nobody reads it there, so a key the
    // sysop typed would make every poll return at once.
    int kb = want_send ? -1 : console::Local().KeyboardFd();
    if (kb >= 0) fds[n++] = {kb, POLLIN, 0};
  }
  TheClock().Wait(fds, n, ms);
}

}  // namespace

// Milliseconds since local midnight on the replaceable clock.
uint64_t MsOfDay() {
  LocalTime t = TheClock().Now();
  return ((static_cast<uint64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 +
         static_cast<uint64_t>(t.hundredths) * 10;
}

uint32_t TickCount() {
  return static_cast<uint32_t>(MsOfDay() * kTicksPerDay / 86400000);
}

void NewTimer(Timer& t, uint32_t ticks) {
  if (ticks > kTicksPerDay) ticks = kTicksPerDay;
  t.start = TickCount();
  t.expiry = t.start + ticks;
}

void NewTimerSecs(Timer& t, uint32_t secs) {
  NewTimer(t, static_cast<uint32_t>(static_cast<uint64_t>(secs) * 1675 / 92));
}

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

void DelayTicks(int32_t n) {
  if (n <= 0) return;
  if (session::Port != nullptr) PushOutput(session::Port);
  console::Local().Flush();
  Timer t;
  NewTimer(t, static_cast<uint32_t>(n));
  while (!TimerExpired(t)) {
    PollOnce(kTickMs, false, false);
    session::CheckSignals();
  }
}

void DelayMs(int ms) {
  if (ms <= 0) return;
  if (session::Port != nullptr) PushOutput(session::Port);
  console::Local().Flush();
  uint64_t start = MsOfDay();
  for (;;) {
    uint64_t now = MsOfDay();
    uint64_t passed = now >= start ? now - start : now + 86400000 - start;
    if (passed >= static_cast<uint64_t>(ms)) return;
    PollOnce(static_cast<int>(ms - passed), false, false);
    session::CheckSignals();
  }
}

void GiveUpTimeSlice(bool want_send) {
  if (session::Port != nullptr) PushOutput(session::Port);
  console::Local().Flush();
  PollOnce(kTickMs, true, want_send);
  session::CheckSignals();
}

}  // namespace kit::serial

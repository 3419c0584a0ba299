// The kit's waits on the replaceable clock: every one polls the same set, so a
// signal, the caller and the sysop wake each of them alike.
#include "kit/serial/waits.h"

#include <poll.h>

#include "kit/base/clock.h"
#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/base/ticks.h"
#include "kit/console/console.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"

namespace kit::serial {

namespace {

constexpr int kTickMs = 55;

// The output queued for the line and the local screen go out before any wait.
void FlushBeforeWait() {
  if (Port != nullptr) PushOutput(Port);
  console::Local().Flush();
}

}  // namespace

void WaitForEvents(int ms, bool line, bool want_send, bool keyboard) {
  pollfd fds[2 + console::Console::kMaxPollFds];
  int n = 0;
  if (int sig = base::SignalFd(); sig >= 0) fds[n++] = {sig, POLLIN, 0};
  if (line && Port != nullptr) {
    int fd = PortPollFd(Port, want_send);
    if (fd >= 0) fds[n++] = {fd, static_cast<short>(want_send ? POLLOUT : POLLIN), 0};
  }
  const int console_first = n;
  if (keyboard) n += console::Local().AddPollFds(fds + n, console::Console::kMaxPollFds);
  base::TheClock().Wait(fds, n, ms);
  if (n > console_first) console::Local().TakePollEvents(fds + console_first, n - console_first);
  CheckSignals();
}

void DelayTicks(int32_t n) {
  if (n <= 0) return;
  FlushBeforeWait();
  base::Timer t;
  base::NewTimer(t, static_cast<uint32_t>(n));
  while (!base::TimerExpired(t)) WaitForEvents(kTickMs, false, false, false);
}

void DelayMs(int ms) {
  if (ms <= 0) return;
  FlushBeforeWait();
  uint64_t start = base::MsOfDay();
  for (;;) {
    uint64_t passed = base::MsSince(start);
    if (passed >= static_cast<uint64_t>(ms)) return;
    WaitForEvents(static_cast<int>(ms - passed), false, false, false);
  }
}

// A wait to send leaves the keyboard out: nobody reads it there, so a key the sysop
// typed would make every poll return at once.
void GiveUpTimeSlice(bool want_send) {
  FlushBeforeWait();
  WaitForEvents(kTickMs, true, want_send, !want_send);
}

void CheckSignals() {
  if (base::TakeSignal()) {
    base::NoteEnd(base::EndReason::Signal, base::SignalName(base::LastSignal()));
    LostCarrierExit();
  }
}

}  // namespace kit::serial

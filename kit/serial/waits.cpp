// The kit's waits on the replaceable clock: every one polls the same set, so a
// signal, the caller and the sysop wake each of them alike; start-up work left for
// the first wait.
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
// The longest sleep of a wait without deadlines, so that a clock set back (or a
// deadline missed) costs at most this.
constexpr int kLongestSleepMs = 60000;

// The shorter of two wait lengths, where below 0 is no limit.
int Sooner(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

// The waits' own state.
struct Waits {
  void (*deferred)() = nullptr;  // start-up work for the first wait
};
Waits waits;

// The output queued for the line and the local screen go out before any wait; then
// the start-up work that was left for the first one, unless the door is ending.
void FlushBeforeWait() {
  if (Port != nullptr) PushOutput(Port);
  console::Local().Flush();
  if (void (*work)() = waits.deferred; work != nullptr && !base::ProgramEnding()) {
    waits.deferred = nullptr;
    work();
  }
}

}  // namespace

// A line that holds its input until it takes output is waited on for room to send
// (input it could not answer would wake every poll at once); when it has taken
// nothing for the stall limit it counts as lost, as a line refusing output does.
void WaitForEvents(int ms, bool line, bool want_send, bool keyboard) {
  pollfd fds[2 + console::Console::kMaxPollFds];
  int n = 0;
  if (int sig = base::SignalFd(); sig >= 0) fds[n++] = {sig, POLLIN, 0};
  int line_at = -1;
  if (long held = line && Port != nullptr ? LineInputHeldMs(Port) : -1; held >= 0) {
    if (held >= kLineStallMs) {
      base::NoteEnd(base::EndReason::LostCarrier, "the line took no output for a minute");
      LostCarrierExit();
    }
    want_send = true;
    ms = Sooner(ms, static_cast<int>(kLineStallMs - held));
  }
  if (line && Port != nullptr) {
    int fd = PortPollFd(Port, want_send);
    if (fd >= 0) {
      line_at = n;
      fds[n++] = {fd, static_cast<short>(want_send ? POLLOUT : POLLIN), 0};
    }
  }
  const int console_first = n;
  if (keyboard) n += console::Local().AddPollFds(fds + n, console::Console::kMaxPollFds);
  int ready = base::TheClock().Wait(fds, n, ms);
  if (line_at >= 0 && ready >= 0) NoteLineEvents(Port, fds[line_at].revents, want_send);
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

void WaitUntilInput(int max_ms) {
  FlushBeforeWait();
  console::Console& con = console::Local();
  // Looking means waking at the tick, deadlines or not, exactly as a tick-driven
  // wait does.
  int look = con.KeysNeedLooking() ? kTickMs : -1;
  if (LineInUse()) look = Sooner(look, LineWakeIntervalMs(Port));
  int ms = look >= 0 ? look : Sooner(Sooner(max_ms, kLongestSleepMs), con.NextPaintMs());
  WaitForEvents(ms, true, false, true);
}

void DeferToFirstWait(void (*work)()) { waits.deferred = work; }

void ResetWaits() { waits = {}; }

void CheckSignals() {
  if (base::TakeSignal()) {
    base::NoteEnd(base::EndReason::Signal, base::SignalName(base::LastSignal()));
    LostCarrierExit();
  }
}

}  // namespace kit::serial

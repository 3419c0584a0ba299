// Fakes of the host (clock, line, console) and the fixture that installs them.
#include "tests/support/fakes.h"

#include <stdexcept>

#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/console/screen.h"
#include "kit/input/keys.h"
#include "kit/input/wait_key.h"
#include "kit/output/local_screen.h"
#include "kit/serial/line.h"
#include "kit/session/session.h"
#include "kit/sysop/sysop.h"

namespace testing_support {

// Returns 0 as poll does on a timeout, so the caller finds no descriptor ready. Time moves before
// on_wait runs, so a scripted event sees the clock as it stands after the wait, and its argument
// already includes this wait.
int FakeClock::Wait(pollfd* fds, int nfds, int ms) {
  ++waits;
  last_fds.assign(fds, fds + nfds);
  Advance(ms);
  waited_ms += ms;
  if (on_wait) on_wait(waited_ms);
  return 0;
}

void FakeClock::Advance(long ms) {
  // The whole time of day becomes milliseconds, so carries need no special cases. With sub_ms 7,
  // an advance of 5 makes 12: one hundredth is added and sub_ms becomes 2, so many short waits
  // lose nothing.
  long total = ((static_cast<long>(now.hour) * 60 + now.minute) * 60 + now.second) * 1000 +
               now.hundredths * 10 + sub_ms + ms;
  sub_ms = static_cast<int>(total % 10);
  // Each full day taken off moves the date on: 23:59:59.99 plus 10 ms is exactly 86400000, which
  // becomes 0:00 on the next day. Weekday 6 wraps to 0.
  while (total >= 86400000) {
    total -= 86400000;
    now.day += 1;
    now.weekday = (now.weekday + 1) % 7;
  }
  now.hour = static_cast<int>(total / 3600000);
  now.minute = static_cast<int>(total / 60000 % 60);
  now.second = static_cast<int>(total / 1000 % 60);
  now.hundredths = static_cast<int>(total / 10 % 100);
}

void FakeClock::Set(int hour, int minute, int second, int hundredths) {
  now.hour = hour;
  now.minute = minute;
  now.second = second;
  now.hundredths = hundredths;
  // A remainder from earlier waits would make the first hundredth after Set come early.
  sub_ms = 0;
}

long FakeLine::Read(uint8_t* buf, unsigned long n) {
  // Bytes already queued are still delivered after the carrier drops; -1 comes once they are used
  // up. With the carrier up, an empty queue gives 0, meaning nothing yet.
  if (s_->input.empty()) return s_->carrier ? 0 : -1;
  unsigned long k = std::min<unsigned long>(n, s_->input.size());
  std::copy(s_->input.begin(), s_->input.begin() + static_cast<long>(k), buf);
  s_->input.erase(0, k);
  return static_cast<long>(k);
}

long FakeLine::Write(const uint8_t* buf, unsigned long n) {
  if (!s_->carrier) return -1;
  unsigned long k =
      s_->accept < 0 ? n : std::min<unsigned long>(n, static_cast<unsigned long>(s_->accept));
  // With accept at 0 the line stalls without failing, and the call is not counted. With accept at
  // 3, a write of 10 bytes takes 3 and the caller must offer the rest again.
  if (k == 0) return 0;
  s_->output.append(reinterpret_cast<const char*>(buf), k);
  ++s_->write_calls;
  return static_cast<long>(k);
}

void FakeLine::SetDtr(bool on) {
  s_->dtr = on;
  s_->events.push_back(on ? "dtr1" : "dtr0");
}

void FakeLine::HangUp() {
  ++s_->hangups;
  s_->events.push_back("hangup");
}

void FakeLine::Close() {
  s_->closed = true;
  s_->events.push_back("close");
}

uint8_t FakeConsole::ReadKeyByte() {
  // 0 is also the first byte of an extended key, so KeyWaiting must be asked first to tell the two
  // apart.
  if (keys.empty()) return 0;
  uint8_t c = keys.front();
  keys.pop_front();
  return c;
}

KitFixture::KitFixture() {
  // A fixture starts from nothing, even inside another one's test.
  kit::session::ResetKit();
  kit::base::SetClock(&clock);
  kit::console::SetLocal(&console);
  // The port number is ignored: every device opened shares the fixture's line state, which
  // outlives the device, so a test can still read output and events after a close.
  kit::serial::SetDeviceOpener([this](int) -> std::unique_ptr<kit::serial::LineDevice> {
    return std::make_unique<FakeLine>(&line);
  });
  kit::input::SetSysopHook({kit::sysop::HandleSysopKey, kit::sysop::UpdateStatusBar});
  while (kit::base::UnchainExitProc()) {
  }
  kit::base::ExitCode = 0;
  kit::base::Pending = {};
}

KitFixture::~KitFixture() {
  // Lines go first, while the fake clock and line state still stand; the fakes are taken out last
  // so that the teardown steps before can use them.
  kit::serial::ReleaseAllLines();
  while (kit::base::UnchainExitProc()) {
  }
  kit::session::ResetKit();
  kit::serial::SetDeviceOpener(nullptr);
  kit::console::SetLocal(nullptr);
  kit::base::SetClock(nullptr);
}

void KitFixture::OpenRemote() {
  using kit::base::Session;
  kit::serial::DoneModem(kit::serial::Modem);  // a test may open the line again
  kit::serial::Port = kit::serial::OpenPort(0, 5000, 5000);
  kit::serial::Modem = kit::serial::InitModem(kit::serial::Port);
  Session.LocalMode = false;
  Session.CarrierCheck = true;
}

void OpenRemoteForKeys(KitFixture& kit) {
  kit.OpenRemote();
  kit::base::Session.NoSysopKeys = true;
  kit::base::Session.TimeLimitOn = false;
  // Turns an endless wait into a failed test, since the exception leaves through the clock's Wait.
  // The limit is on the total waited: sixty waits of 1000 ms pass, the next one throws.
  kit.clock.on_wait = [](long waited) {
    if (waited > 60000) throw std::runtime_error("waits for a key the caller never sends");
  };
}

int KitFixture::Run(const std::function<void()>& body) {
  return kit::base::RunProgram(kit::session::InitialiseLayers, body);
}

}  // namespace testing_support

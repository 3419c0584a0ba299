// Fakes of the host: a clock that moves only when told (or when the code waits),
// a line device in memory, and a console with a scripted keyboard.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "kit/base/clock.h"
#include "kit/console/console.h"
#include "kit/serial/port.h"

namespace testing_support {

// Time stands still until Advance or until the code waits; a wait moves time on by
// its whole timeout (nothing here becomes ready by itself).
class FakeClock : public kit::base::Clock {
 public:
  kit::base::LocalTime now{1996, 3, 5, 2, 12, 0, 0, 0};  // Tuesday 5 March 1996 noon
  long waits = 0;
  long waited_ms = 0;
  int sub_ms = 0;  // milliseconds below the clock's hundredths, kept for the next move
  std::vector<pollfd> last_fds;  // what the last wait would have polled
  // Called after every wait, with the total milliseconds waited; tests script events.
  std::function<void(long)> on_wait;

  kit::base::LocalTime Now() override { return now; }
  int Wait(pollfd*, int, int ms) override;
  void Advance(long ms);
  void Set(int hour, int minute, int second, int hundredths = 0);
};

// A line in memory: the test feeds the caller's bytes and reads what the door sent.
class FakeLine : public kit::serial::LineDevice {
 public:
  struct State {
    std::string input;     // bytes the caller has sent and the door not yet read
    std::string output;    // bytes the door wrote
    long write_calls = 0;  // Write calls that took at least one byte
    long accept = -1;      // bytes the line takes per Write call; -1 without limit
    bool carrier = true;
    // The line says a carrier up stands until it is next called (as a pty does).
    bool carrier_kept = false;
    long carrier_asks = 0;  // Carrier calls
    bool closed = false;
    int poll_fd = -1;  // a descriptor that announces the line (-1: it is looked at)
    bool dtr = false, rts = false, flow = false, hupcl = false;
    int hangups = 0;
    std::vector<std::string> events;  // "dtr0", "dtr1", "hangup", "close", ...
  };
  explicit FakeLine(State* state) : s_(state) {}

  int PollFd() const override { return s_->poll_fd; }
  long Read(uint8_t* buf, unsigned long n) override;
  long Write(const uint8_t* buf, unsigned long n) override;
  bool Carrier() override {
    ++s_->carrier_asks;
    return s_->carrier;
  }
  bool CarrierKeptBetweenCalls() override { return s_->carrier_kept; }
  void DiscardInput() override { s_->input.clear(); }
  void SetDtr(bool on) override;
  void SetRts(bool on) override { s_->rts = on; }
  void SetFlowControl(bool on) override { s_->flow = on; }
  void SetHangUpOnClose(bool on) override { s_->hupcl = on; }
  void HangUp() override;
  void Close() override;

 private:
  State* s_;
};

// A console whose keyboard the test fills and whose plain output it reads.
class FakeConsole : public kit::console::Console {
 public:
  std::string plain;         // everything written as plain output
  std::deque<uint8_t> keys;  // keyboard bytes (0, scan for extended keys)
  uint8_t shift_flags = 0;   // reported as the shift state of every key
  int restores = 0;
  std::vector<int> tones;

  void WritePlain(std::string_view text) override { plain.append(text); }
  void SetPlainColor(uint8_t) override {}
  void ClearPlain() override {}
  bool KeyWaiting() override { return !keys.empty(); }
  uint8_t ReadKeyByte() override;
  void DiscardKeys() override { keys.clear(); }
  int keyboard_fd = -1;
  int KeyboardFd() override { return keyboard_fd; }
  bool keys_need_looking = true;  // false: every key would wake a poll
  bool KeysNeedLooking() override { return keys_need_looking; }
  uint8_t ShiftFlags() override { return shift_flags; }
  void ScreenChanged() override {}
  void Flush() override {}
  void Tone(int hz, int) override { tones.push_back(hz); }
  void Restore() override { ++restores; }

  void PushKey(uint8_t c) { keys.push_back(c); }
  void PushExtended(uint8_t scan) {
    keys.push_back(0);
    keys.push_back(scan);
  }
};

// Installs fresh fakes for the clock, console and line opener, resets the kit's
// global state, and takes them out again at the end of the test.
class KitFixture {
 public:
  KitFixture();
  ~KitFixture();

  FakeClock clock;
  FakeConsole console;
  FakeLine::State line;

  // Opens the fake line as the session's port: a remote session with carrier check.
  void OpenRemote();
  // Runs body like the door's entry (exit chain included); returns the exit code.
  int Run(const std::function<void()>& body);
};

// Opens the fake line as a remote session that waits only for the caller's keys: no
// sysop keys, no time limit, and a wait of over a minute is a test that waits for a
// key the caller never sends.
void OpenRemoteForKeys(KitFixture& kit);

}  // namespace testing_support

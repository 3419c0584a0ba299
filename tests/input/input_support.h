// Helpers for the key-input tests: events scripted on the fake clock, and a
// session in which no watchdog fires but the one a test is about.
#pragma once

#include <functional>
#include <vector>

#include "kit/base/session_info.h"
#include "tests/support/fakes.h"

namespace testing_support {

// Events that happen while the code waits: each runs once, after the first wait
// that brings the time waited to at least its moment (milliseconds).
class Script {
 public:
  explicit Script(FakeClock& clock) : clock_(clock) {
    clock_.on_wait = [this](long waited) { Fire(waited); };
  }
  ~Script() { clock_.on_wait = nullptr; }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  void At(long ms, std::function<void()> event) { events_.push_back({ms, std::move(event)}); }

 private:
  struct Event {
    long at;
    std::function<void()> run;
    bool done = false;
  };
  void Fire(long waited) {
    for (size_t i = 0; i < events_.size(); ++i) {
      if (!events_[i].done && waited >= events_[i].at) {
        events_[i].done = true;
        events_[i].run();
      }
    }
  }
  FakeClock& clock_;
  std::vector<Event> events_;
};

// Noon and a half second, the call started at noon with an hour to go; remote
// unless told otherwise.
inline void PrepareSession(KitFixture& kit, bool remote = true) {
  if (remote) kit.OpenRemote();
  kit.clock.Set(12, 0, 0, 50);
  kit::base::Session.StartTime = {12, 0, 0, 0};
  kit::base::Session.TimeAllowedMins = 60;
}

}  // namespace testing_support

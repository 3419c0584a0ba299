// Minutes left in the call, as the watchdog, the status bar and the write-back
// read them.
#include <gtest/gtest.h>

#include "kit/base/session_info.h"
#include "kit/base/time_left.h"
#include "kit/input/keys.h"
#include "kit/input/wait_key.h"
#include "tests/support/fakes.h"

namespace {

using kit::base::Session;

// Each row sets a start time and an allowance, moves the clock and expects the allowance less the
// elapsed clock minutes. For 22:50 with 90 at 00:10, minute 10 less minute 1370 is -1360, plus
// 1440 for the new day is 80, so 10 are left.
TEST(TimeLeft, CountsClockMinutesSinceTheStartAcrossMidnight) {
  testing_support::KitFixture kit;
  struct Case {
    const char* name;
    int start_h, start_m, start_s;
    int allowed;
    int now_h, now_m, now_s;
    // May be negative: 50 minutes into an allowance of 45 leave -5, with no stop at zero.
    int left;
  } cases[] = {
      {"at the start", 12, 0, 0, 60, 12, 0, 59, 60},
      {"seconds are ignored", 12, 0, 59, 60, 12, 1, 0, 59},
      {"17 minutes on", 12, 0, 0, 45, 12, 17, 30, 28},
      {"used up", 12, 0, 0, 45, 12, 45, 0, 0},
      {"past the limit", 12, 0, 0, 45, 12, 50, 0, -5},
      {"23:50 with 20, at midnight", 23, 50, 0, 20, 0, 0, 0, 10},
      {"22:50 with 90, at 00:10", 22, 50, 0, 90, 0, 10, 0, 10},
      {"22:50 with 90, at 23:59", 22, 50, 0, 90, 23, 59, 0, 21},
      {"23:59 with 5, at 23:59:59", 23, 59, 0, 5, 23, 59, 59, 5},
      {"23:59 with 5, at midnight", 23, 59, 30, 5, 0, 0, 0, 4},
      {"23:59 with 5, at 00:04", 23, 59, 0, 5, 0, 4, 0, 0},
      {"23:59 with 999, at 16:38", 23, 59, 0, 999, 16, 38, 0, 0},
      {"16 bits, signed", 12, 0, 0, -32768, 12, 1, 0, 32767},
  };
  for (const Case& c : cases) {
    Session.StartTime = {static_cast<uint16_t>(c.start_h), static_cast<uint16_t>(c.start_m),
                         static_cast<uint16_t>(c.start_s), 0};
    // The last row starts at the lowest 16-bit value; one elapsed minute makes -32769, which is
    // expected to wrap to 32767.
    Session.TimeAllowedMins = static_cast<int16_t>(c.allowed);
    kit.clock.Set(c.now_h, c.now_m, c.now_s);
    EXPECT_EQ(kit::base::TimeLeft(), c.left) << c.name;
  }
}

}  // namespace

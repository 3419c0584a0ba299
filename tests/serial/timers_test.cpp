/*
 * Checks the day's tick count, the timers built on it and the waits, all against a fake clock.
 * Timer tests place the clock with SetTick before they start a timer, and those about elapsed time
 * move it again before they ask. The wait tests read what the clock recorded: how many waits, how
 * long and on which descriptors.
 */
#include "kit/base/ticks.h"
#include "kit/serial/waits.h"

#include <gtest/gtest.h>

#include "tests/support/fakes.h"

namespace {

using namespace kit::base;
using namespace kit::serial;

class TimersTest : public ::testing::Test {
 protected:
  testing_support::KitFixture kit;

  // Puts the fake clock on the first millisecond of tick t of the day.
  void SetTick(uint64_t t) {
    // Rounds up to a whole millisecond, then down to the clock's steps of 10 ms; the loop makes up
    // what that last rounding lost.
    uint64_t ms = (t * 86400000 + kTicksPerDay - 1) / kTicksPerDay;
    kit.clock.Set(0, 0, 0);
    kit.clock.now.day = 5;
    kit.clock.Advance(static_cast<long>(ms - ms % 10));
    while (TickCount() < t) kit.clock.Advance(10);
  }
};

TEST_F(TimersTest, TickCountFollowsTheTimeOfDay) {
  kit.clock.Set(0, 0, 0);
  EXPECT_EQ(TickCount(), 0u);
  kit.clock.Set(12, 0, 0);
  EXPECT_EQ(TickCount(), kTicksPerDay / 2);
  kit.clock.Set(23, 59, 59, 99);
  EXPECT_EQ(TickCount(), kTicksPerDay - 1);
}

TEST_F(TimersTest, ElapsedSecondsRoundsAsTheBiosCountDoes) {
  struct Case {
    uint32_t ticks;
    // Rounded to the nearest second at about 18.2 ticks each: 9 ticks are 0.49 s and give 0, 10
    // are 0.55 s and give 1.
    uint32_t secs;
  } cases[] = {{0, 0}, {9, 0}, {10, 1}, {18, 1}, {1092, 60}};
  for (const Case& c : cases) {
    SetTick(1000);
    Timer t;
    NewTimer(t, 5);
    SetTick(1000 + c.ticks);
    EXPECT_EQ(ElapsedTicks(t), c.ticks);
    EXPECT_EQ(ElapsedSeconds(t), c.secs) << c.ticks << " ticks";
  }
}

TEST_F(TimersTest, SixtySecondsAreTenNinetyTwoTicks) {
  SetTick(500);
  Timer t;
  NewTimerSecs(t, 60);
  EXPECT_EQ(t.expiry - t.start, 1092u);
}

TEST_F(TimersTest, TimerStartedBeforeMidnightExpiresAfterIt) {
  SetTick(kTicksPerDay - 10);
  Timer t;
  // Ten ticks remain before midnight, so 36 end at tick 26 of the next day; the timer is still
  // running on that tick and expires one later.
  NewTimer(t, 36);
  SetTick(26);
  EXPECT_FALSE(TimerExpired(t));
  EXPECT_EQ(ElapsedTicks(t), 36u);
  SetTick(27);
  EXPECT_TRUE(TimerExpired(t));
  EXPECT_EQ(ElapsedTicks(t), 37u);
}

TEST_F(TimersTest, TimerLengthIsCappedAtOneDay) {
  SetTick(100);
  Timer t;
  NewTimer(t, 5000000);
  EXPECT_EQ(t.expiry - t.start, kTicksPerDay);
}

TEST_F(TimersTest, GiveUpTimeSliceWaitsOneTickOnTheClock) {
  long before = kit.clock.waits;
  GiveUpTimeSlice();
  EXPECT_EQ(kit.clock.waits, before + 1);
  // One tick is 1000 / 18.2 = 54.9 ms, waited as 55.
  EXPECT_EQ(kit.clock.waited_ms, 55);
}

// The idle wait wakes for the sysop's keys; a wait for room on the line must not,
// since nothing reads the keyboard there and poll would return at once each time.
TEST_F(TimersTest, OnlyTheWaitForInputPollsTheKeyboard) {
  kit.console.keyboard_fd = 42;
  auto polls_keyboard = [&] {
    for (const pollfd& p : kit.clock.last_fds) {
      if (p.fd == 42) return true;
    }
    return false;
  };
  GiveUpTimeSlice(false);
  EXPECT_TRUE(polls_keyboard());
  GiveUpTimeSlice(true);
  EXPECT_FALSE(polls_keyboard());
}

TEST_F(TimersTest, DelaysWaitOnTheClockWithoutSpinning) {
  kit.clock.Set(10, 0, 0);
  DelayMs(500);
  EXPECT_EQ(kit.clock.now.second, 0);
  EXPECT_EQ(kit.clock.now.hundredths, 50);
  EXPECT_LE(kit.clock.waits, 2);
  kit.clock.waits = 0;
  DelayTicks(8);
  EXPECT_LE(kit.clock.waits, 12) << "one wait a tick, no spin";
  // Zero and negative counts have only to return.
  DelayTicks(0);
  DelayTicks(-3);
}

}  // namespace

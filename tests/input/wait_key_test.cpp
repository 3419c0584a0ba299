/*
 * Runs WaitKey on a fake clock, line and console to pin down when it warns, ends the call or
 * returns a key. Tests put timed events on a Script and make the call inside kit.Run, which hands
 * back an exit code even when the wait ends the session: 0 for a timeout, 99 for a lost carrier.
 * Bytes sent, line events and simulated milliseconds are then compared. Session is shared global
 * state, and PrepareSession sets its start time and minutes, so a test changes the minutes only
 * after that call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/input/keys.h"
#include "kit/input/wait_key.h"
#include "kit/output/output.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"
#include "kit/session/session.h"
#include "tests/input/input_support.h"
#include "tests/support/process.h"

namespace {

using namespace kit::input;
using kit::base::Session;
using testing_support::KitFixture;
using testing_support::Script;

// Goes up a row, beeps twice, prints 38 characters, then goes down a row and 38 columns left,
// which brings the cursor back to where the caller was typing. The last number must equal the
// length of the text.
const std::string kIdleWarning =
    "\x1b[1A"
    "\a\a"
    "Warning: Inactivity timeout in 60 sec.\x1b[1B\x1b[38D";
// Built like the idle warning; its text has 53 characters, hence the 53 columns back.
const std::string kTimeWarning =
    "\x1b[1A"
    "\a\a"
    "Warning: Less then 2 minutes remaining for this call.\x1b[1B\x1b[53D";
const std::string kNoCarrier = "No carrier..., Exiting with error level 99.\r\n";
// The order counts: the DTR signal is dropped and raised before the hang-up, and the line is
// closed last.
const std::vector<std::string> kHungUp = {"dtr0", "dtr1", "hangup", "close"};

class WaitKeyTest : public ::testing::Test {
 protected:
  KitFixture kit;
  // Needs the kit declared above it, since it hooks into the kit's clock on construction and
  // unhooks on destruction.
  Script script{kit.clock};
  void SetUp() override { testing_support::PrepareSession(kit); }
};

// The snapshots at 119 and 121 seconds bracket the warning, leaving a second each way for the
// length of a wait. The key at 125 seconds is still returned, and the warning is not repeated in
// between.
TEST_F(WaitKeyTest, InactivityWarningComesAt120SecondsAndTheKeyStillCounts) {
  std::string at119, at121;
  script.At(119000, [&] { at119 = kit.line.output; });
  script.At(121000, [&] { at121 = kit.line.output; });
  script.At(125000, [&] { kit.line.input = "x"; });
  uint8_t got = 0;
  EXPECT_EQ(kit.Run([&] { got = WaitKey(); }), 0);
  EXPECT_EQ(got, 'x');
  EXPECT_EQ(at119, "");
  EXPECT_EQ(at121, kIdleWarning);
  EXPECT_EQ(kit.line.output, kIdleWarning);
  EXPECT_TRUE(IdleWarned);
}

// The second wait counts from the key at 125 seconds, so its warning is due at 245, just before
// the key at 250. Without the fresh start the call would have ended at 180.
TEST_F(WaitKeyTest, AKeyAfterTheWarningStartsAFreshWait) {
  script.At(125000, [&] { kit.line.input = "a"; });
  script.At(250000, [&] { kit.line.input = "b"; });
  std::string got;
  EXPECT_EQ(kit.Run([&] {
    got += static_cast<char>(WaitKey());
    got += static_cast<char>(WaitKey());
  }),
            0);
  EXPECT_EQ(got, "ab");
  EXPECT_EQ(kit.line.output, kIdleWarning + kIdleWarning);
}

// F10 is handled inside the wait and not returned as a key, but it counts as activity. From 130
// seconds the next warning falls at 250 and the end at 310, so the caller's key at 300 still
// arrives in time.
TEST_F(WaitKeyTest, AConsoleCommandRestartsTheWaitAndRearmsTheWarning) {
  std::string at300;
  script.At(130000, [&] { kit.console.PushExtended(0x44); });  // F10: a status-bar page
  script.At(300000, [&] {
    at300 = kit.line.output;
    kit.line.input = "k";
  });
  uint8_t got = 0;
  EXPECT_EQ(kit.Run([&] { got = WaitKey(); }), 0);
  EXPECT_EQ(got, 'k');
  EXPECT_TRUE(RemoteKey);
  EXPECT_EQ(at300, kIdleWarning + kIdleWarning) << "warned at 120 s and 250 s, no end at 180 s";
}

TEST_F(WaitKeyTest, InactivityEndsTheCallAfter180Seconds) {
  struct Case {
    bool remote, ansi;
    const char* screen;  // the TIMEOUT variant that is shown
  } cases[] = {{true, false, "TIMEOUT.ASC"}, {true, true, "TIMEOUT.ANS"}, {false, true, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen ? c.screen : "local");
    // Hides the fixture's kit, giving each case its own clock, line and output.
    KitFixture kit;
    testing_support::PrepareSession(kit, c.remote);
    testing_support::TempDir dir;
    // The 0x1A ends the text and is not sent. The ANSI file has no line end of its own, yet the
    // expected output has one after it.
    dir.Write("TIMEOUT.ASC", "Plain bye\r\n\x1a");
    dir.Write("TIMEOUT.ANS", "\x1b[1;31mANSI bye");
    kit::base::BoardConfig.SetStr(kit::base::bc::kDisplayDir, kit::base::bc::kDisplayDirRoom,
                                  dir.path() + "/");
    Session.AnsiColour = c.ansi;
    int code = kit.Run([&] {
      WaitKey();
      // Reached only if WaitKey returns; the timeout has to leave through kit.Run instead.
      ADD_FAILURE() << "the wait returned";
    });
    // Includes the pause of a remote hang-up, which the upper bound of 181 seconds leaves room
    // for.
    long ended_at = kit.clock.waited_ms;
    EXPECT_EQ(code, 0);
    EXPECT_GE(ended_at, 179000);
    EXPECT_LT(ended_at, 181000);
    if (c.remote) {
      std::string screen = c.ansi ? "\x1b[1;31mANSI bye\r\n" : "Plain bye\r\n";
      std::string colour = c.ansi ? "\x1b[0;37m" : "";  // a pipe code is dropped without ANSI
      EXPECT_EQ(kit.line.output, kIdleWarning + screen + "\r\n" + colour +
                                     "VUDUdA: Inactivity occured at 12:03:00 on "
                                     "Tuesday March 5, 1996.");
      EXPECT_EQ(kit.line.events, kHungUp);
    } else {
      EXPECT_TRUE(kit.line.events.empty()) << "no line, no hang-up";
    }
  }
}

// Unlike the idle warning, this one is not rearmed. With 2 minutes left it appears in the first
// wait, and going up to 5 and back to 2 does not bring it again.
TEST_F(WaitKeyTest, TwoMinuteWarningIsShownOncePerRun) {
  Session.TimeAllowedMins = 2;
  std::string got;
  kit.Run([&] {
    kit.line.input = "ab";
    got += static_cast<char>(WaitKey());
    got += static_cast<char>(WaitKey());
    Session.TimeAllowedMins = 5;  // the sysop gives more time, then takes it back
    kit.line.input = "c";
    got += static_cast<char>(WaitKey());
    Session.TimeAllowedMins = 2;
    kit.line.input = "d";
    got += static_cast<char>(WaitKey());
  });
  EXPECT_EQ(got, "abcd");
  EXPECT_EQ(kit.line.output, kTimeWarning);
  EXPECT_TRUE(TimeWarned);
}

TEST(TimeLimitTest, EndsTheCallAtZeroMinutesAndBelow) {
  struct Case {
    const char* name;
    int16_t minutes;
    // Since 0 means unchanged, a case cannot use this field to lower the limit to exactly 0.
    int16_t lowered_to;  // set after a second of waiting; 0 = unchanged
    bool ansi;
    std::string expected;
  } cases[] = {
      {"at 0, ANSI", 0, 0, true,
       "\x1b[0;37m\x1b[40m\r\nYour time limit has expired, please call back tomorrow."},
      {"at 0, no ANSI", 0, 0, false, "\r\nYour time limit has expired, please call back tomorrow."},
      {"below 0 from the start", -5, 0, false,
       "\r\nYour time limit has expired, please call back tomorrow."},
      {"lowered past 0 while waiting", 10, -3, false,
       "\r\nYour time limit has expired, please call back tomorrow."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitFixture kit;
    testing_support::PrepareSession(kit);
    Script script(kit.clock);
    // Must follow PrepareSession, which sets 60 minutes.
    Session.TimeAllowedMins = c.minutes;
    Session.AnsiColour = c.ansi;
    if (c.lowered_to != 0) script.At(1000, [&] { Session.TimeAllowedMins = c.lowered_to; });
    int code = kit.Run([&] {
      WaitKey();
      ADD_FAILURE() << "the wait returned";
    });
    EXPECT_EQ(code, 0);
    // The whole output is compared, so this also shows that a drop from 10 minutes to -3 goes
    // straight to the end without the two-minute warning.
    EXPECT_EQ(kit.line.output, c.expected);
    EXPECT_EQ(kit.line.events, kHungUp);
  }
}

// Zero minutes would normally end the call at once; with the limit off there is neither a warning
// nor an end.
TEST_F(WaitKeyTest, WithoutTheTimeLimitNoMinutesLeftIsNoEnd) {
  Session.TimeLimitOn = false;
  Session.TimeAllowedMins = 0;
  kit.line.input = "z";
  uint8_t got = 0;
  EXPECT_EQ(kit.Run([&] { got = WaitKey(); }), 0);
  EXPECT_EQ(got, 'z');
  EXPECT_EQ(kit.line.output, "");
}

// Both events happen in the same moment, so the result shows which check comes first: the carrier
// is tested before the keyboard is read, and the session ends with 99.
TEST_F(WaitKeyTest, CarrierLossIsNoticedWhileALocalKeyIsPending) {
  script.At(1000, [&] {
    kit.line.carrier = false;
    kit.console.PushKey('k');
  });
  EXPECT_EQ(kit.Run([&] { WaitKey(); }), 99);
  EXPECT_EQ(kit.console.plain, kNoCarrier);
  EXPECT_EQ(kit.line.output, "") << "the message is for the local console only";
  // With the carrier already gone there is nothing to hang up; other line events are allowed here.
  for (const std::string& e : kit.line.events) EXPECT_NE(e, "hangup");
  EXPECT_EQ(kit.console.keys.size(), 1u) << "the local key was never read";
}

// A line that keeps its carrier answer between calls (a pty) is asked again after
// every wait: a caller who hangs up while the door waits for a key ends it there,
// and the door's last screen was handed over before the wait.
TEST(KeptCarrierWaitTest, AHangUpDuringTheKeyWaitEndsTheSession) {
  KitFixture kit;
  Script script{kit.clock};
  kit.line.carrier_kept = true;
  testing_support::PrepareSession(kit);
  kit::output::WriteText("menu");
  script.At(1000, [&] { kit.line.carrier = false; });
  EXPECT_EQ(kit.Run([&] { WaitKey(); }), 99);
  EXPECT_EQ(kit.console.plain, kNoCarrier);
  EXPECT_EQ(kit.line.output, "menu");
}

// A line that takes no output while told so, even once its carrier has gone, as a
// tty whose writes keep failing with EAGAIN.
class StuckLine : public testing_support::FakeLine {
 public:
  explicit StuckLine(State* s) : FakeLine(s), s_(s) {}
  long Write(const uint8_t* buf, unsigned long n) override {
    // Returning 0 means no byte was taken, so the sender keeps its data and has to try again.
    return s_->accept == 0 ? 0 : FakeLine::Write(buf, n);
  }

 private:
  // Points to the kit's line state and does not own it, so a test can change accept or carrier
  // after the device is handed over.
  State* s_;
};

// Pending output holds up the key: "k" is there from the start but is returned only once the
// output has gone. A line that stays stuck is given up after about 60 seconds and treated as a
// lost carrier.
TEST(ReadRemoteKeyTest, ALineThatTakesNoOutputIsBounded) {
  struct Case {
    const char* name;
    long at_ms;  // when the event happens
    bool drop;   // the carrier goes (else the line takes output again)
    int code;    // exit code
    long min_ms, max_ms;
  } cases[] = {
      {"stuck for a minute", 0, false, 99, 59000, 61000},
      {"carrier goes while waiting", 10000, true, 99, 10000, 10200},
      {"the line takes output again", 30000, false, 0, 30000, 30200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitFixture kit;
    // Has to be installed before PrepareSession, which opens the line.
    kit::serial::SetDeviceOpener([&](int) -> std::unique_ptr<kit::serial::LineDevice> {
      return std::make_unique<StuckLine>(&kit.line);
    });
    testing_support::PrepareSession(kit);
    Script script(kit.clock);
    kit.line.accept = 0;
    // Nothing can leave yet, so all 5000 bytes stay queued; the case that recovers expects every
    // one of them on the line.
    for (int i = 0; i < 5000; ++i) kit::serial::PutChar(kit::serial::Port, 'x');
    kit.line.input = "k";
    if (c.at_ms > 0) {
      script.At(c.at_ms, [&] {
        if (c.drop) {
          kit.line.carrier = false;
        } else {
          kit.line.accept = -1;
        }
      });
    }
    uint8_t got = 0;
    int code = kit.Run([&] { got = WaitKey(); });
    EXPECT_EQ(code, c.code);
    EXPECT_GE(kit.clock.waited_ms, c.min_ms);
    EXPECT_LE(kit.clock.waited_ms, c.max_ms);
    if (c.code == 0) {
      EXPECT_EQ(got, 'k');
      EXPECT_EQ(kit.line.output, std::string(5000, 'x'));
    } else {
      EXPECT_EQ(kit.console.plain, kNoCarrier);
    }
  }
}

// A wait on a line and a keyboard that announce everything sleeps from deadline
// to deadline; the watchdogs still fire as a wait that wakes every tick sees them.
TEST(DeadlineWaitTest, WatchdogsFireAtTheirMomentsInAFewWaits) {
  struct Case {
    const char* name;
    int16_t minutes;
    bool time_limit;
  } cases[] = {
      {"inactivity warning and end", 60, true},
      {"time limit warning and end", 2, true},
      {"no time limit, inactivity only", 0, false},
  };
  struct Outcome {
    int code;
    long ended_at, waits;
    std::string output;
  };
  // Runs one case to its end, either woken every tick or, when polled, with a descriptor for the
  // line and a keyboard that needs no looking.
  auto run = [](const Case& c, bool polled) {
    KitFixture kit;
    testing_support::PrepareSession(kit);
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    if (polled) {
      kit.line.poll_fd = pipe_fds[0];  // never readable: only deadlines end a wait
      kit.console.keys_need_looking = false;
    }
    Session.TimeAllowedMins = c.minutes;
    Session.TimeLimitOn = c.time_limit;
    int code = kit.Run([] {
      WaitKey();
      ADD_FAILURE() << "the wait returned";
    });
    // Both ends stay open until the run is over, because closing the write end would make the read
    // end report a hang-up.
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return Outcome{code, kit.clock.waited_ms, kit.clock.waits, kit.line.output};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome ticked = run(c, false);
    Outcome slept = run(c, true);
    EXPECT_EQ(slept.code, ticked.code);
    EXPECT_EQ(slept.output, ticked.output);
    // A tick lasts 55 ms, so the two ways of waiting may end at most one tick apart.
    EXPECT_NEAR(slept.ended_at, ticked.ended_at, 55);
    // A wait per deadline (the first one a tick) and the hang-up's nine-tick DTR
    // pause; never one per tick.
    EXPECT_LE(slept.waits, 16);
    // At 55 ms a tick, 180 seconds take about 3270 waits, which confirms that the comparison run
    // really ticks.
    EXPECT_GT(ticked.waits, 1000);
  }
}

// Foreground 15 is sent as bold plus 37, being 8 above colour 7. Background 1 is blue in PC order
// but 4 in ANSI order, hence 44.
TEST(SetPipeColorTest, SendsPipeCodesOnlyToAnsiCallers) {
  struct Case {
    uint8_t fore, back;
    bool ansi;
    const char* expected;
  } cases[] = {
      {7, 0, true, "\x1b[0;37m\x1b[40m"},
      {15, 1, true, "\x1b[0;1;37m\x1b[44m"},
      {7, 0, false, ""},
  };
  for (const Case& c : cases) {
    KitFixture kit;
    testing_support::PrepareSession(kit);
    Session.AnsiColour = c.ansi;
    // Off on entry, so the colour bytes show that SetPipeColor does not depend on this setting.
    Session.PipeCodes = false;
    kit.Run([&] { SetPipeColor(c.fore, c.back); });
    EXPECT_EQ(kit.line.output, c.expected) << int(c.fore) << "/" << int(c.back);
    EXPECT_FALSE(Session.PipeCodes) << "the caller's setting is put back";
  }
}

// Both kinds of session exit with 0, but a local one must leave the line without a single event.
TEST(HangUpAndExitTest, HangsUpOnlyARemoteLine) {
  for (bool remote : {true, false}) {
    KitFixture kit;
    testing_support::PrepareSession(kit, remote);
    EXPECT_EQ(kit.Run([] { HangUpAndExit(); }), 0);
    EXPECT_EQ(kit.line.events, remote ? kHungUp : std::vector<std::string>{});
  }
}

}  // namespace

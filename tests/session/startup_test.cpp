/*
 * Checks the report that ends a door which cannot start, and the state StartSession leaves when
 * there are no drop files. Both tests work inside kit.Run, which returns the exit code, while the
 * fixture's fake console and line keep what was done for the checks afterwards.
 */
#include <gtest/gtest.h>

#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/session/session.h"
#include "tests/support/fakes.h"

namespace {

using namespace kit::base;
using namespace kit::session;

class StartupTest : public ::testing::Test {
 protected:
  testing_support::KitFixture kit;
};

TEST_F(StartupTest, ReportStartFailureWritesMessageBellAndCode) {
  struct Case {
    const char* message;
    int code;
    const char* expected;
  } cases[] = {
      {"Failed to open port...", 202, "\r\nFailed to open port...\a\r\nError code: 202\r\n"},
      {"No carrier...", 99, "\r\nNo carrier...\a\r\nError code: 99\r\n"},
  };
  for (const Case& c : cases) {
    // The console text gathers over the cases and is compared whole, so it is emptied first.
    kit.console.plain.clear();
    int code = kit.Run([&] { ReportStartFailure(c.message, c.code); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(kit.console.plain, c.expected);
  }
}

TEST_F(StartupTest, WithoutDropFilesTheSessionIsLocalWithDefaultColours) {
  kit.Run([] {
    StartSession();
    EXPECT_TRUE(Session.LocalMode);
    EXPECT_FALSE(Session.CarrierCheck);
    EXPECT_FALSE(Session.AnsiColour);
    EXPECT_TRUE(Session.TimeLimitOn);
    EXPECT_EQ(Session.TimeAllowedMins, 0);
    EXPECT_FALSE(Session.DoorInfoLoaded);
    EXPECT_FALSE(Session.ConfigLoaded);
    const char* expected[6] = {"\x1b[0;37m", "\x1b[0;1;34m", "\x1b[0;1;37m",
                               "\x1b[0;34m", "\x1b[0;1;33m", "\x1b[0;1;36m"};
    // The first four colours lie 11 apart, from 1920 to 1953, and the last two again at 3662 and
    // 3673, matching the 11 given to Str.
    const size_t offsets[6] = {1920, 1931, 1942, 1953, 3662, 3673};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(BoardConfig.Str(offsets[i], 11), expected[i]) << offsets[i];
    }
  });
  EXPECT_EQ(kit.line.events.size(), 0u) << "a local session never opens the line";
}

}  // namespace

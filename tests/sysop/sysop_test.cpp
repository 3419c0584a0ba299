/*
 * Presses the sysop's local keys on a simulated console and checks what the caller's line, the
 * session and the status bar show afterwards. Most tests queue a key, then call GetKey inside
 * kit.Run, which gives the exit code; a Script feeds later input at set times on the fixture's
 * clock. Others call HandleSysopKey or ShowStatusBar directly and read the screen. Session,
 * BoardConfig, DoorInfo and Screen() are shared globals, which SetUp fills before each SysopTest.
 */
#include "kit/sysop/sysop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/console/screen.h"
#include "kit/input/keys.h"
#include "kit/input/wait_key.h"
#include "kit/serial/telnet.h"
#include "kit/session/session.h"
#include "tests/input/input_support.h"
#include "tests/support/process.h"

namespace {

using kit::base::Session;
using kit::console::Screen;
using testing_support::KitFixture;
using testing_support::Script;
namespace di = kit::base::di;
namespace bc = kit::base::bc;

constexpr uint8_t kShift = 0x02;  // left Shift in the BIOS flags
// The line events of a real hang-up, in order. An ordinary end leaves "close" alone, which is how
// the tests tell the two apart.
const std::vector<std::string> kHungUp = {"dtr0", "dtr1", "hangup", "close"};

// The characters of a screen row, trailing blanks dropped.
std::string RowText(int row) {
  std::string s;
  for (int col = 1; col <= kit::console::TextScreen::kCols; ++col)
    s += static_cast<char>(Screen().At(col, row).ch);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

class SysopTest : public ::testing::Test {
 protected:
  KitFixture kit;
  testing_support::TempDir dir;
  // The name and the level of 100 are what later tests look for: lock-out must turn the 100 into
  // 0, and throwing the caller out must leave it.
  void SetUp() override {
    testing_support::PrepareSession(kit);
    kit::base::BoardConfig.SetStr(bc::kDisplayDir, bc::kDisplayDirRoom, dir.path() + "/");
    kit::base::DoorInfo.SetStr(di::kUserName, di::kUserNameRoom, "JOHN CALLER");
    kit::base::DoorInfo.SetWord(di::kSecLevel, 100);
  }
  // A local extended key with the shift flags the console reports for it.
  void PressExtended(uint8_t scan, uint8_t shift = 0) {
    // The flags stay set after the key is read, until another press or test changes them.
    kit.console.shift_flags = shift;
    kit.console.PushExtended(scan);
  }
};

TEST(SysopTimeKeysTest, ShiftCursorKeysMoveTheTimeWithin0To999) {
  // 0xC8 and 0xD0 step by one minute, 0xCD and 0xCB by five. Steps are cut off at the limits: 997
  // + 5 gives 999 and 2 - 5 gives 0. A shifted key at a limit changes nothing but is still taken,
  // so the door never sees it.
  struct Case {
    int16_t start;
    uint8_t key;
    uint8_t shift;
    int16_t expected;
    bool taken;
  } cases[] = {
      {100, 0xC8, kShift, 101, true}, {100, 0xD0, kShift, 99, true},
      {100, 0xCD, kShift, 105, true}, {100, 0xCB, kShift, 95, true},
      {100, 0xC8, 0x01, 101, true},  // right Shift
      {999, 0xC8, kShift, 999, true}, {997, 0xCD, kShift, 999, true},
      {2, 0xCB, kShift, 0, true},     {0, 0xD0, kShift, 0, true},
      {100, 0xC8, 0, 100, false},     {100, 0xC8, 0x04, 100, false},  // plain and Ctrl
  };
  for (const Case& c : cases) {
    KitFixture kit;
    Session.TimeAllowedMins = c.start;
    kit.console.shift_flags = c.shift;
    uint8_t key = c.key;
    EXPECT_EQ(kit::sysop::HandleSysopKey(key), c.taken) << int(c.key) << " from " << c.start;
    EXPECT_EQ(Session.TimeAllowedMins, c.expected) << int(c.key) << " from " << c.start;
  }
}

TEST_F(SysopTest, APlainCursorKeyReachesTheDoor) {
  PressExtended(0x48);
  uint8_t got = 0;
  kit.Run([&] { got = kit::input::GetKey(); });
  EXPECT_EQ(got, kit::input::key::kUp);
  EXPECT_FALSE(kit::input::RemoteKey);
}

TEST_F(SysopTest, ShiftUpDuringAWaitAddsAMinuteAndTheWaitGoesOn) {
  PressExtended(0x48, kShift);
  Script script(kit.clock);
  // Only this later key can end the wait; if the shifted cursor key got through, GetKey would
  // return it instead of 'k'.
  script.At(100, [&] { kit.line.input = "k"; });
  uint8_t got = 0;
  kit.Run([&] { got = kit::input::GetKey(); });
  EXPECT_EQ(got, 'k');
  // The prepared session starts with 60 minutes.
  EXPECT_EQ(Session.TimeAllowedMins, 61);
}

TEST_F(SysopTest, AltHHangsUpAndEndsWithCodeZero) {
  PressExtended(0x23);
  // Run also gives 0 when GetKey simply returns, so the exit code proves little here; the line
  // events show that the key was acted on.
  EXPECT_EQ(kit.Run([] { kit::input::GetKey(); }), 0);
  EXPECT_EQ(kit.line.events, kHungUp);
  EXPECT_EQ(kit.line.output, "");
}

TEST_F(SysopTest, AltLLocksTheCallerOutShowsLockoutAndHangsUp) {
  dir.Write("LOCKOUT.ASC", "You are locked out.\r\n");
  PressExtended(0x26);
  EXPECT_EQ(kit.Run([] { kit::input::GetKey(); }), 0);
  EXPECT_EQ(kit::base::DoorInfo.Word(di::kSecLevel), 0);
  EXPECT_EQ(kit.line.output, "You are locked out.\r\n");
  EXPECT_EQ(kit.line.events, kHungUp);
}

TEST_F(SysopTest, AltQCountsDownAndEndsWithCodeOneWithoutHangingUp) {
  PressExtended(0x10);
  EXPECT_EQ(kit.Run([] { kit::input::GetKey(); }), 1);
  EXPECT_EQ(kit.line.output, "\r\nThe sysop is throwing you out of the door!\r\n5 4 3 2 1 \r\n");
  EXPECT_EQ(kit.line.events, std::vector<std::string>{"close"});
  // Five counts of one second each. The wait is read from the fixture's clock.
  EXPECT_GE(kit.clock.waited_ms, 5000);
  EXPECT_EQ(kit::base::DoorInfo.Word(di::kSecLevel), 100);
}

// The caller's line gets a colour sequence only when the typist changes: 'h' and 'i' share the
// first, "yo" brings the second, and the sysop's backspace switches back before "\b \b". Esc at
// 600 ends the chat, so the 'z' at 800 goes to the door's wait and not into the chat.
TEST_F(SysopTest, AltCChatsUntilEscAndTheWaitGoesOn) {
  Session.AnsiColour = true;
  kit::base::BoardConfig.SetStr(bc::kChatColors[0], bc::kColorRoom, "\x1b[0;1;33m");
  kit::base::BoardConfig.SetStr(bc::kChatColors[1], bc::kColorRoom, "\x1b[0;1;36m");
  dir.Write("CHATSTART.ANS", "[chat]");
  dir.Write("CHATEND.ANS", "[end]");
  Script script(kit.clock);
  PressExtended(0x2E);
  script.At(100, [&] { kit.console.PushKey('h'); });
  script.At(200, [&] { kit.console.PushKey('i'); });
  script.At(300, [&] { kit.line.input = "yo\r"; });
  script.At(500, [&] { kit.console.PushKey(8); });
  script.At(600, [&] { kit.console.PushKey(27); });
  script.At(800, [&] { kit.line.input = "z"; });
  uint8_t got = 0;
  EXPECT_EQ(kit.Run([&] { got = kit::input::GetKey(); }), 0);
  EXPECT_EQ(got, 'z') << "the door's wait goes on after the chat";
  EXPECT_EQ(kit.line.output,
            "[chat]\r\n\r\n"
            "\x1b[0;1;33mhi\x1b[0;1;36myo\r\n\x1b[0;1;33m\b \b\r\n[end]\r\n");
}

TEST_F(SysopTest, FunctionKeysSwitchStatusBarPages) {
  Session.StatusTitle = " ^QOR^ Wishboard";
  struct Case {
    uint8_t scan;
    const char* shows;
  } cases[] = {{0x43, "QOR Wishboard"}, {0x3B, "JOHN CALLER"},  {0x44, "Alt+H hang up"},
               {0x3C, "Calls: 0"},      {0x3D, "Up: 0 (0 MB)"}, {0x3F, "Shift+Up/Dn time +/-1"}};
  // One fixture serves all the cases, so each page has to replace the one before it.
  for (const Case& c : cases) {
    uint8_t key = kit::input::ExtendedKeyCode(c.scan);
    EXPECT_TRUE(kit::sysop::HandleSysopKey(key)) << "a page switch is no key for the door";
    // The bar fills rows 1 and 2, which is why the window starts at row 3. The separator keeps a
    // text from matching across the two rows.
    std::string rows = RowText(1) + "|" + RowText(2);
    EXPECT_NE(rows.find(c.shows), std::string::npos) << rows;
    EXPECT_EQ(Screen().WindowTop(), 3);
  }
}

// The telnet client's window, once reported, is on the third page.
TEST_F(SysopTest, CallersWindowOnPageThree) {
  kit::sysop::ShowStatusBar(3);
  EXPECT_EQ(RowText(2).find("Screen:"), std::string::npos) << "not known: not shown";
  kit::serial::NoteCallerWindow({80, 25});
  kit::sysop::ShowStatusBar(3);
  EXPECT_NE(RowText(2).find("Screen: 80x25"), std::string::npos) << RowText(2);
}

TEST_F(SysopTest, PageNineShowsTheTitleWithItsHighlights) {
  Session.StatusTitle = " ^QOR^ Wishboard";
  // A cursor position and colour unlike the bar's own, so that the checks below notice if drawing
  // fails to restore either.
  Screen().MoveTo(5, 10);
  Screen().attr = 0x1E;
  kit::sysop::ShowStatusBar(9);
  EXPECT_EQ(RowText(1), " QOR Wishboard");
  EXPECT_EQ(Screen().At(1, 1).attr, 0x70) << "black on light grey";
  // The carets switch the highlight and take up no column: after the leading blank, QOR fills
  // columns 2 to 4 and column 5 is plain again.
  EXPECT_EQ(Screen().At(2, 1).attr, 0x74) << "red on light grey between the carets";
  EXPECT_EQ(Screen().At(5, 1).attr, 0x70);
  EXPECT_EQ(Screen().At(80, 1).attr, 0x70);
  EXPECT_NE(RowText(2).find("JOHN CALLER"), std::string::npos);
  EXPECT_EQ(Screen().WindowTop(), 3);
  EXPECT_EQ(Screen().ScreenRow(), 10) << "the cursor keeps its place on the screen";
  EXPECT_EQ(Screen().Col(), 5);
  EXPECT_EQ(Screen().attr, 0x1E);
  kit::sysop::HideStatusBar();
  EXPECT_EQ(Screen().WindowTop(), 1);
  EXPECT_EQ(Screen().ScreenRow(), 10);
  EXPECT_EQ(RowText(1), "");
}

// The minutes on the bar count down while the door waits for a key.
TEST_F(SysopTest, TheBarsTimeLeftCountsDownDuringAWait) {
  kit::sysop::ShowStatusBar(9);
  EXPECT_NE(RowText(2).find("Time left: 60 min"), std::string::npos) << RowText(2);
  Script script(kit.clock);
  // The key comes just after one full minute, so 60 has become 59. ShowStatusBar is not called
  // again; the wait itself must redraw the bar.
  script.At(61000, [&] { kit.line.input = "k"; });
  kit.Run([&] { kit::input::GetKey(); });
  EXPECT_NE(RowText(2).find("Time left: 59 min"), std::string::npos) << RowText(2);
}

TEST_F(SysopTest, MonochromeColoursApply) {
  kit::sysop::SetStatusBarColors(0, 0, 15);
  Session.StatusTitle = "^A^";
  kit::sysop::ShowStatusBar(9);
  EXPECT_EQ(Screen().At(1, 1).attr, 0x70);
  // The colours outlive the test, so the red highlight that page nine's test expects is put back.
  // The checks above are EXPECTs, which do not return early, so this line is reached even when
  // they fail.
  kit::sysop::SetStatusBarColors(0, 4, 15);
}

TEST_F(SysopTest, NoSysopKeysLetsEveryLocalKeyThrough) {
  Session.NoSysopKeys = true;
  PressExtended(0x23);  // Alt+H
  uint8_t got = 0;
  // The same key hangs up in the Alt+H test; here it comes back to the door as an ordinary key.
  EXPECT_EQ(kit.Run([&] { got = kit::input::GetKey(); }), 0);
  EXPECT_EQ(got, kit::input::key::kAltH);
  EXPECT_EQ(kit.line.events, std::vector<std::string>{"close"}) << "no hang-up";
}

}  // namespace

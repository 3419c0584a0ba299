// The local console on a real terminal: programs run inside a detached tmux of 80
// columns, read back with capture-pane. Skipped where tmux is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door/texts.h"
#include "tests/door/board_files.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace {

using testing_support::TempDir;
using namespace tmux_support;

TEST(RealTerminal, PaintsUnderTheStatusBarReadsKeysAndPutsTheModesBack) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux tmux(PAINT_CHECK_PATH);
  int title = tmux.WaitForLine("QOR Wishboard");
  ASSERT_EQ(title, 7) << "row 6 of the window is screen row 8";
  std::vector<std::string> screen = tmux.Capture();
  EXPECT_EQ(screen[0].substr(0, 19), " Status bar row one");
  EXPECT_EQ(screen[7].find("QOR Wishboard"), 24u);
  EXPECT_EQ(screen[8].find("\u250C\u2500\u2500\u2510"), 23u);
  EXPECT_EQ(screen[14].find("Cmnd: [ ]"), 23u);
  EXPECT_EQ(tmux.Cursor(), "30,14\n");

  tmux.SendKeys("Up");
  ASSERT_TRUE(tmux.WaitForEnd());
  EXPECT_EQ(tmux.dir.Read("code"), "0\n");
  EXPECT_EQ(tmux.dir.Read("after"), tmux.dir.Read("before"));
  // The terminal's own screen is back, with the plain line written at the end.
  EXPECT_EQ(tmux.WaitForLine("paint check key 0 72"), 0);
  for (const std::string& line : tmux.Capture())
    EXPECT_EQ(line.find("QOR Wishboard"), std::string::npos);
}

// A lost carrier by signal ends through the exit chain; a fatal signal kills the
// process, and the terminal is put back all the same.
TEST(RealTerminal, ModesComeBackAfterASignal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    int sig;
    const char* code;
    const char* line;
  } cases[] = {{SIGTERM, "99\n", "No carrier..., Exiting with error level 99."},
               {SIGHUP, "99\n", "No carrier..., Exiting with error level 99."},
               {SIGINT, "130\n", nullptr},
               {SIGQUIT, "131\n", nullptr},
               {SIGSEGV, "139\n", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    TempDir pids;
    Tmux tmux("PAINT_CHECK_PID=" + pids.File("pid") + " " + PAINT_CHECK_PATH);
    ASSERT_EQ(tmux.WaitForLine("QOR Wishboard"), 7);
    int pid = std::atoi(pids.Read("pid").c_str());
    ASSERT_GT(pid, 0);
    kill(pid, c.sig);
    ASSERT_TRUE(tmux.WaitForEnd());
    EXPECT_EQ(tmux.dir.Read("code"), c.code);
    EXPECT_EQ(tmux.dir.Read("after"), tmux.dir.Read("before"));
    if (c.line != nullptr) {
      EXPECT_GE(tmux.WaitForLine(c.line), 0);
    }
  }
}

// The door for a local caller: the menu stands where the caller sees it, two rows
// lower under the status bar and its title; ESC and Enter leave with code 0 and the
// terminal's modes come back.
TEST(RealTerminal, DoorMenuUnderTheStatusBarThenLeaveByThePrompt) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir board, node;
  door_test::WriteDropFiles(node.File("PCEXPRESS"), true);
  door_test::InstallBackground(board);
  Tmux tmux("cd '" + board.path() + "' && PCEXPRESS='" + node.File("PCEXPRESS") + "' '" +
                testing_support::DoorPath() + "' -N1",
            25);

  // The pane's line of a row of the caller's screen: the bar takes the top two rows.
  std::vector<std::string> screen;
  auto row = [&](int caller_row) {
    size_t i = static_cast<size_t>(caller_row + 1);
    return i < screen.size() ? screen[i] : std::string();
  };
  const std::string kCursor = "30,14\n";  // column 31 of caller row 13, 0-based
  bool shown = PollUntil([&] {
    screen = tmux.Capture();
    return Columns(row(13), 24, 5) == "Cmnd:" && tmux.Cursor() == kCursor;
  });
  ASSERT_TRUE(shown) << Shown(screen) << tmux.Cursor();
  screen = tmux.Capture();  // the door now waits for a key: the screen stands still
  EXPECT_EQ(tmux.Cursor(), kCursor);

  std::string title;
  for (char c : door::kStatusCredit) {
    if (c != '^') title += c;
  }
  EXPECT_EQ(Columns(screen[0], 1, 80),
            (std::string(12, ' ') + title + std::string(80, ' ')).substr(0, 80))
      << Shown(screen);
  for (int r = 1; r <= 5; ++r) EXPECT_EQ(Columns(row(r), 1, 80), std::string(80, ' ')) << r;
  EXPECT_EQ(Columns(row(6), 1, 24), std::string(24, ' '));
  EXPECT_EQ(Columns(row(6), 25, 31), door::kTitleCredit);
  const std::string edge = "+" + std::string(31, '-') + "+";
  EXPECT_EQ(Columns(row(7), 24, 33), edge);
  EXPECT_EQ(Columns(row(12), 24, 33), edge);
  struct Item {
    int row;
    const char* frame;
    const char* key;
  } items[] = {{8, "|", "(A)"}, {9, "+", "(L)"}, {10, "+", "(G)"}, {11, "|", "<Q>"}};
  for (const Item& item : items) {
    SCOPED_TRACE(item.key);
    EXPECT_EQ(Columns(row(item.row), 24, 1), item.frame);
    EXPECT_EQ(Columns(row(item.row), 32, 3), item.key);
    EXPECT_EQ(Columns(row(item.row), 56, 1), item.frame);
  }
  EXPECT_EQ(Columns(row(13), 24, 9), "Cmnd: [ ]");

  // One key at a time: the door throws away what is typed ahead of each key it reads.
  tmux.SendKeys("Escape");
  ASSERT_EQ(tmux.WaitForLine("pRESS <ENTER> tO qUiT bACK tO pC-eXPRESS..."), 2)
      << Shown(tmux.Capture());
  tmux.SendKeys("Enter");
  ASSERT_TRUE(tmux.WaitForEnd()) << Shown(tmux.Capture());
  EXPECT_EQ(tmux.dir.Read("code"), "0\n");
  EXPECT_EQ(tmux.dir.Read("after"), tmux.dir.Read("before"));
  // The terminal's own screen is back, without the door's.
  EXPECT_TRUE(PollUntil([&] {
    for (const std::string& line : tmux.Capture()) {
      if (line.find("pC-eXPRESS") != std::string::npos) return false;
    }
    return true;
  })) << Shown(tmux.Capture());
}

TEST(RealTerminal, UsageScreenIsPlainOutputThatStays) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir work;
  Tmux tmux("cd " + work.path() + " && PCEXPRESS= " + testing_support::DoorPath());
  ASSERT_TRUE(tmux.WaitForEnd());
  EXPECT_GE(tmux.WaitForLine("Usage:  QOR!REQ.EXE [-Nx]"), 0);
  EXPECT_EQ(tmux.dir.Read("after"), tmux.dir.Read("before"));
}

}  // namespace

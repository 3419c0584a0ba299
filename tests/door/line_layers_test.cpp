// The door end to end with its line layers: --telnet on a socket with a client
// that negotiates like Debian's telnet, and --utf8 read by a UTF-8 terminal.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "door/texts.h"
#include "tests/door/board_files.h"
#include "tests/door/board_fixture.h"
#include "tests/door/menu_screen.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/vterm_screen.h"

namespace {

using door_test::InstallBackground;
using door_test::Record;
using door_test::SeedRecord;
using door_test::WriteDropFiles;
using testing_support::DoorLaunch;
using testing_support::DoorProcess;
using testing_support::LineKind;
using testing_support::TempDir;
using testing_support::VtermScreen;

const std::string kMenuReady = "\x1b[13;31H\x1b[0;36m";

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

std::string Lefts(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\x1b[1D";
  return s;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class LineLayers : public ::testing::Test {
 protected:
  void Start(const std::string& option, LineKind line) {
    WriteDropFiles(node.path(), false);
    InstallBackground(board);
    DoorLaunch launch;
    launch.args = {"-N1", option};
    launch.cwd = board.path();
    launch.env = {"PCEXPRESS=" + node.path(), "LC_ALL=C"};
    launch.line = line;
    door = std::make_unique<DoorProcess>(launch);
  }
  int Finish() { return door->WaitExit(30000) ? door->ExitCode() : -1; }
  std::string Log() const { return door->Stdout() + door->Stderr(); }

  TempDir board, node;
  std::unique_ptr<DoorProcess> door;
};

// Debian's telnet at connect (as captured from `telnet 127.0.0.1`), then its
// answers to the door's offers with an 80x25 window; it then sends each key as
// typed, Enter as CR NUL until binary is on (CR alone after).
const std::string kDebianConnect =
    Bytes({255, 253, 38, 255, 251, 38, 255, 253, 3,  255, 251, 24, 255, 251, 31,
           255, 251, 32, 255, 251, 33, 255, 251, 34, 255, 251, 39, 255, 253, 5});
const std::string kDebianAnswers = Bytes(
    {255, 253, 1, 255, 251, 3, 255, 253, 0, 255, 251, 0, 255, 250, 31, 0, 80, 0, 25, 255, 240});
const std::string kOpening =
    Bytes({255, 251, 1, 255, 251, 3, 255, 253, 3, 255, 251, 0, 255, 253, 0});

TEST_F(LineLayers, TelnetOnASocket) {
  Start("--telnet", LineKind::SocketFd);
  ASSERT_TRUE(door->Send(kDebianConnect));
  ASSERT_TRUE(door->WaitFor(kOpening)) << Log();
  ASSERT_TRUE(door->Send(kDebianAnswers));
  ASSERT_TRUE(door->WaitFor(kMenuReady)) << Log();
  door->Send("a");
  ASSERT_TRUE(door->WaitFor(std::string(23, '\xFA') + Lefts(23))) << door->Received();
  // The field's text, with a 0xFF the client sends doubled and the door echoes doubled.
  door->Send(std::string("Ann") + Bytes({255, 255}) + "x\r");
  ASSERT_TRUE(door->WaitFor(std::string("Ann") + Bytes({255, 255}) + "x"));
  ASSERT_TRUE(door->WaitFor(std::string(26, '\xFA') + Lefts(26)));
  door->Send(std::string("Games\r\0", 7));
  const std::string enters[5] = {"\r", std::string("\r\0", 2), "\r\n", "\r", "\r"};
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(door->WaitFor(std::string(73, '\xFA') + Lefts(73))) << i;
    door->Send("line " + std::to_string(i) + enters[i - 1]);
  }
  ASSERT_TRUE(door->WaitFor("Saving to datafile........\r\n"));
  EXPECT_EQ(Finish(), 0) << Log();
  EXPECT_EQ(board.Read("QOR!REQ.DAT"),
            SeedRecord() +
                Record({"Ann\xFFx", "Games", "line 1", "line 2", "line 3", "line 4", "line 5"}));
  // The opening goes first; each of the client's requests is answered once.
  const std::string& got = door->Received();
  EXPECT_EQ(got.find(kOpening), 0u);
  size_t naws = got.find(Bytes({255, 253, 31}));
  EXPECT_NE(naws, std::string::npos);
  EXPECT_EQ(got.find(Bytes({255, 253, 31}), naws + 1), std::string::npos);
}

// A client that floods the door with requests it must refuse and never reads: the
// door stops reading once its answers cannot go out, and the line that has taken
// nothing for a minute ends the session as any stalled line does (the clock runs
// sixty times as fast, so the inactivity end would come in under three seconds).
TEST_F(LineLayers, TelnetFloodThatNeverReadsEndsAsAStalledLine) {
#ifndef QOR_FAKETIME_PATH
  GTEST_SKIP() << "no faketime";
#else
  WriteDropFiles(node.path(), false);
  InstallBackground(board);
  DoorLaunch launch;
  launch.program = QOR_FAKETIME_PATH;
  launch.args = {"-f",  "+0 x60",   testing_support::DoorPath(),
                 "-N1", "--telnet", "--log=" + board.File("sessions.log")};
  launch.cwd = board.path();
  launch.env = {"PCEXPRESS=" + node.path(), "LC_ALL=C", "QORREQ_LOG="};
  launch.line = LineKind::SocketFd;
  door = std::make_unique<DoorProcess>(launch);
  ASSERT_TRUE(door->WaitFor(kMenuReady)) << Log();
  ASSERT_TRUE(door->FloodUntilExit(Repeat(Bytes({255, 253, 99}), 1000), 60000)) << Log();
  EXPECT_EQ(door->ExitCode(), 99) << Log();
  const std::string log = board.Read("sessions.log");
  EXPECT_NE(log.find("end: lost carrier (the line took no output for a minute), exit code 99"),
            std::string::npos)
      << log;
#endif
}

TEST_F(LineLayers, Utf8Terminal) {
  Start("--utf8", LineKind::PtyDevice);
  ASSERT_TRUE(door->WaitFor(kMenuReady)) << Log();
  {
    VtermScreen screen;
    screen.FeedTerminal(door->ReceivedToMark());
    door_test::ExpectMenuBox(screen);
  }
  door->Send("a");
  const std::string dot = "\u00B7";  // code page 437's 0xFA
  ASSERT_TRUE(door->WaitFor(Repeat(dot, 23) + Lefts(23))) << door->Received();
  {
    VtermScreen screen;
    screen.FeedTerminal(door->ReceivedToMark());
    EXPECT_EQ(screen.At(1, 1).ch, '\xC9');  // the background's frame
    EXPECT_EQ(screen.Text(16, 4, 23), std::string(23, '\xFA'));
    EXPECT_EQ(screen.CursorRow(), 4);
    EXPECT_EQ(screen.CursorCol(), 16);
  }
  // "Renée" typed, the last "e" rubbed out with DEL: stored in code page 437.
  door->Send(
      "Ren\xC3\xA9"
      "e\x7F\r");
  ASSERT_TRUE(door->WaitFor(Repeat(dot, 26) + Lefts(26)));
  door->Send("Games\r");
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(door->WaitFor(Repeat(dot, 73) + Lefts(73))) << i;
    if (i == 5) {
      VtermScreen form;
      form.FeedTerminal(door->ReceivedToMark());
      EXPECT_EQ(form.Text(16, 4, 23), "Ren\x82" + std::string(19, ' '));
      EXPECT_EQ(form.Text(51, 4, 26), "Games" + std::string(21, ' '));
      for (int row = 8; row <= 11; ++row) {
        std::string text = "line " + std::to_string(row - 7);
        EXPECT_EQ(form.Text(4, row, 73), text + std::string(73 - text.size(), ' ')) << row;
      }
      EXPECT_EQ(form.Text(4, 12, 73), std::string(73, '\xFA'));
      EXPECT_EQ(form.CursorRow(), 12);
      EXPECT_EQ(form.CursorCol(), 4);
    }
    door->Send("line " + std::to_string(i) + "\r");
  }
  ASSERT_TRUE(door->WaitFor("Saving to datafile........\r\n"));
  EXPECT_EQ(Finish(), 0) << Log();
  EXPECT_EQ(board.Read("QOR!REQ.DAT"),
            SeedRecord() +
                Record({"Ren\x82", "Games", "line 1", "line 2", "line 3", "line 4", "line 5"}));
}

}  // namespace

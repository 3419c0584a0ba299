// The door end to end: build/qorreq -N1 as a BBS starts it, the caller on a pty,
// the caller's screen read through libvterm.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <set>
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
using testing_support::TempDir;
using testing_support::VtermScreen;

const std::string kMenuReady = "\x1b[13;31H\x1b[0;36m";
const std::string kDots23 = std::string(23, '\xFA');

std::string Lefts(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\x1b[1D";
  return s;
}

// build/qorreq -N1 started in the board's directory for a node, the caller on a pty.
std::unique_ptr<DoorProcess> StartDoor(const TempDir& board, const TempDir& pcexpress) {
  DoorLaunch launch;
  launch.args = {"-N1"};
  launch.cwd = board.path();
  launch.env = {"PCEXPRESS=" + pcexpress.path(), "LC_ALL=C"};
  return std::make_unique<DoorProcess>(launch);
}

// The exit code once the door has ended; -1 when it ends otherwise or not in time.
int Finish(DoorProcess& door) { return door.WaitExit(30000) ? door.ExitCode() : -1; }

// What the door wrote to its standard output and error, for a failure's message.
std::string DoorLog(const DoorProcess& door) { return door.Stdout() + door.Stderr(); }

class DoorSession : public ::testing::Test {
 protected:
  // Starts the door for the caller on the pty, with or without the background.
  void Start(bool background = true) {
    WriteDropFiles(node.path(), false);
    if (background) InstallBackground(board);
    door = StartDoor(board, node);
  }
  // Waits for the door to send needle; false at once when the door has ended.
  bool Expect(const std::string& needle) { return door->WaitFor(needle); }
  // The caller's screen as it stands after the last thing waited for.
  void Look(VtermScreen& screen) { screen.Feed(door->ReceivedToMark()); }
  std::string Log() const { return DoorLog(*door); }

  TempDir board, node;
  std::unique_ptr<DoorProcess> door;
};

TEST_F(DoorSession, MenuOnTheCallersScreen) {
  Start();
  ASSERT_TRUE(Expect(kMenuReady)) << Log();
  VtermScreen screen;
  Look(screen);
  door_test::ExpectMenuBox(screen);
  EXPECT_EQ(screen.Text(35, 8, 11), "dd request ");
  EXPECT_EQ(screen.Text(30, 13, 3), "[ ]");
  door->Send("q");
  EXPECT_EQ(Finish(*door), 0) << Log();
  EXPECT_TRUE(Expect(std::string(door::kExitCredit)));
  EXPECT_EQ(board.Read("QOR!REQ.DAT"), SeedRecord());
}

TEST_F(DoorSession, GreetingsThenEscapeAndEnter) {
  Start();
  ASSERT_TRUE(Expect(kMenuReady)) << Log();
  door->Send("g");
  ASSERT_TRUE(Expect("pRESS aNY kEY tO cONTiNUE...\r\n")) << door->Received();
  VtermScreen screen;
  Look(screen);
  EXPECT_EQ(screen.Row(4), "   ." + std::string(63, '-') + ".");
  for (int row = 5; row <= 11; ++row) {
    std::string r = screen.Row(row);
    EXPECT_EQ(r.size(), 68u) << row;
    EXPECT_EQ(r.substr(0, 5), "   | ");
    EXPECT_EQ(r.substr(66), " |");
  }
  EXPECT_EQ(screen.Text(26, 5, 21),
            "\xFAG\xFAR\xFA"
            "E\xFA"
            "E\xFAT\xFAH\xFAI\xFAN\xFAG\xFAS\xFA");
  EXPECT_EQ(screen.Row(12), "   `" + std::string(63, '-') + "'");
  // Any key but "l" and "a" brings the menu back; a lone ESC there asks to leave.
  door->Send("q");
  ASSERT_TRUE(Expect(kMenuReady));
  door->Send("\x1b");
  ASSERT_TRUE(Expect("tO qUiT bACK tO pC-eXPRESS...\r\n"));
  door->Send("x");
  door->Send("\r");
  EXPECT_EQ(Finish(*door), 0) << Log();
}

// The form over the background: each field where the background leaves it free.
TEST_F(DoorSession, AddFormOverTheBackground) {
  Start();
  ASSERT_TRUE(Expect(kMenuReady)) << Log();
  door->Send("a");
  ASSERT_TRUE(Expect(kDots23 + Lefts(23))) << door->Received();
  VtermScreen screen;
  Look(screen);
  EXPECT_EQ(screen.Text(16, 4, 23), kDots23);
  EXPECT_EQ(screen.At(15, 4).ch, ' ');
  EXPECT_EQ(screen.At(39, 4).ch, ' ');
  EXPECT_EQ(screen.CursorRow(), 4);
  EXPECT_EQ(screen.CursorCol(), 16);
  EXPECT_EQ(screen.At(1, 1).ch, '\xC9');  // the background's frame

  door->Send("Ann \x84\xE1\r");
  ASSERT_TRUE(Expect(std::string(26, '\xFA') + Lefts(26)));
  door->Send("Games\r");
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(Expect(std::string(73, '\xFA') + Lefts(73))) << i;
    if (i == 1) {
      VtermScreen form;
      Look(form);
      EXPECT_EQ(form.Text(16, 4, 23), "Ann \x84\xE1" + std::string(17, ' '));
      EXPECT_EQ(form.Text(51, 4, 26), "Games" + std::string(21, ' '));
      EXPECT_EQ(form.Text(4, 8, 73), std::string(73, '\xFA'));
      EXPECT_EQ(form.CursorRow(), 8);
      EXPECT_EQ(form.CursorCol(), 4);
    }
    door->Send(i == 5 ? std::string(73, 'z') + "\r" : "line " + std::to_string(i) + "\r");
  }
  ASSERT_TRUE(Expect("Saving to datafile........\r\n"));
  EXPECT_EQ(Finish(*door), 0) << Log();
  EXPECT_EQ(board.Read("QOR!REQ.DAT"),
            SeedRecord() + Record({"Ann \x84\xE1", "Games", "line 1", "line 2", "line 3", "line 4",
                                   std::string(73, 'z')}));
}

TEST_F(DoorSession, ListOverTheBackground) {
  board.Write("QOR!REQ.DAT", Record({"Ann", "Games", "l1", "l2", "l3", "l4", "l5"}));
  Start();
  ASSERT_TRUE(Expect(kMenuReady)) << Log();
  door->Send("l");
  ASSERT_TRUE(Expect("\x1b[12;4Hl5\r\n")) << door->Received();
  VtermScreen screen;
  Look(screen);
  EXPECT_EQ(screen.Text(1, 15, 37), "   pRESS <eNTER> fOR tHE nEXT rEQUEST");
  EXPECT_EQ(screen.Text(16, 4, 23), "Ann" + std::string(20, ' '));
  EXPECT_EQ(screen.Text(51, 4, 26), "Games" + std::string(21, ' '));
  for (int row = 8; row <= 12; ++row) {
    EXPECT_EQ(screen.Text(4, row, 73), "l" + std::to_string(row - 7) + std::string(71, ' '));
  }
  door->Send("\r");
  EXPECT_EQ(Finish(*door), 0) << Log();
}

// Without the background the prompt and the fields stand on a cleared screen.
TEST_F(DoorSession, ListWithoutBackground) {
  Start(false);
  ASSERT_TRUE(Expect(kMenuReady)) << Log();
  door->Send("l");
  ASSERT_TRUE(Expect("\x1b[12;4H\r\n")) << door->Received();
  VtermScreen screen;
  Look(screen);
  EXPECT_EQ(screen.Row(1), "   pRESS <eNTER> fOR tHE nEXT rEQUEST");
  EXPECT_EQ(screen.Row(4), std::string(15, ' ') + "[QOR] (the coder)" + std::string(18, ' ') +
                               "QOR Wishboard v1.o");
  for (int row = 2; row <= 25; ++row) {
    if (row != 4 && (row < 8 || row > 10)) {
      EXPECT_EQ(screen.Row(row), "") << row;
    }
  }
  door->Send("\r");
  EXPECT_EQ(Finish(*door), 0) << Log();
}

// A data file that cannot be created: the three lines on the console, exit 0.
TEST(DoorStart, UncreatableDataFile) {
  TempDir board, node;
  ASSERT_EQ(mkdir(board.File("QOR!REQ.DAT").c_str(), 0755), 0);
  WriteDropFiles(node.path(), true);
  auto r =
      testing_support::RunDoor({"-N1"}, board.path(), {"PCEXPRESS=" + node.path(), "LC_ALL=C"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(
      r.out.find("gENERATiNG dATAFiLE...\r\n"
                 "\xFE Error : The file i want to write to may be write protected or your disk\r\n"
                 "          or harddisk is writeprotected, or something is really wrong.\r\n"
                 "          Please fix it, and retry.\r\n"),
      std::string::npos)
      << r.out;
}

// Sixteen callers on sixteen nodes save at the same moment: the file keeps its
// seed and gets sixteen whole records.
TEST(DoorNodes, SixteenAppendsAtOnce) {
  constexpr int kNodes = 16;
  TempDir board;
  InstallBackground(board);
  struct Node {
    TempDir dir;
    std::unique_ptr<DoorProcess> door;
  };
  std::vector<std::unique_ptr<Node>> nodes;
  for (int n = 0; n < kNodes; ++n) {
    auto node = std::make_unique<Node>();
    WriteDropFiles(node->dir.path(), false);
    node->door = StartDoor(board, node->dir);
    nodes.push_back(std::move(node));
  }
  auto text = [](int n) { return std::string(73, static_cast<char>('A' + n)); };
  // Each caller fills the form up to its last line.
  for (int n = 0; n < kNodes; ++n) {
    DoorProcess& door = *nodes[n]->door;
    ASSERT_TRUE(door.WaitFor(kMenuReady)) << n << DoorLog(door);
    door.Send("a");
    ASSERT_TRUE(door.WaitFor(kDots23 + Lefts(23))) << n;
    door.Send("node " + std::to_string(n) + "\r" + std::string(26, static_cast<char>('a' + n)) +
              "\r");
    for (int i = 0; i < 4; ++i) door.Send(text(n) + "\r");
    door.Send(text(n));
  }
  const std::string field = std::string(73, '\xFA') + Lefts(73);
  for (int n = 0; n < kNodes; ++n) {
    DoorProcess& door = *nodes[n]->door;
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(door.WaitFor(field)) << n << " " << i;
    ASSERT_TRUE(door.WaitFor(text(n))) << n;
  }
  // All sixteen press ENTER on the last line together.
  for (auto& node : nodes) node->door->Send("\r");
  for (int n = 0; n < kNodes; ++n) EXPECT_EQ(Finish(*nodes[n]->door), 0) << n;

  std::vector<std::string> records = door_test::SplitRecords(board.Read("QOR!REQ.DAT"));
  ASSERT_EQ(records.size(), static_cast<size_t>(kNodes + 1));
  EXPECT_EQ(records[0], SeedRecord());
  std::set<int> seen;
  for (size_t i = 1; i < records.size(); ++i) {
    int n = std::atoi(records[i].c_str() + 5);
    EXPECT_EQ(records[i],
              Record({"node " + std::to_string(n), std::string(26, static_cast<char>('a' + n)),
                      text(n), text(n), text(n), text(n), text(n)}));
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kNodes));
}

}  // namespace

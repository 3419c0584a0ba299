// Faults injected into the real door as a BBS runs it: each signal at the menu, in
// the form and during the save, the carrier dropped at every point of an add
// session, kill -9 during the save. After each the data file holds whole records
// only, and where the door lived to do it both drop files are handed back with
// only the minutes changed and the caller's line is put back as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/door/board_files.h"
#include "tests/door/board_fixture.h"
#include "tests/support/drop_bytes.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tools/dropgen.h"

namespace {

using door_test::Record;
using door_test::SeedRecord;
using testing_support::DoorLaunch;
using testing_support::DoorProcess;
using testing_support::TempDir;

const std::string kMenuReady = "\x1b[13;31H\x1b[0;36m";
const std::string kSaving = "Saving to datafile";

// What the caller types for one whole request, field by field, and the record it
// becomes.
const std::vector<std::string> kFields = {"a",    "Me\r", "Subj\r", "t1\r",
                                          "t2\r", "t3\r", "t4\r",   "t5\r"};
const std::string kRecord = Record({"Me", "Subj", "t1", "t2", "t3", "t4", "t5"});

// The line of a field ready for typing: its fill, then the cursor back over it.
std::string FieldReady(int width) {
  std::string s(static_cast<size_t>(width), '\xFA');
  for (int i = 0; i < width; ++i) s += "\x1b[1D";
  return s;
}
const int kWidths[7] = {23, 26, 73, 73, 73, 73, 73};

enum class Phase { Menu, Form, Save };

// One node: the board's directory, the node's drop files as the BBS wrote them,
// and the door on a pty.
struct Node {
  TempDir board, pcexpress;
  std::string door_info, board_config;
  std::unique_ptr<DoorProcess> door;

  Node() {
    door_test::WriteDropFiles(pcexpress.path(), false);
    door_info = pcexpress.Read("PCEDOOR.DA1");
    board_config = pcexpress.Read("EXPRESS.CF1");
    DoorLaunch launch;
    launch.args = {"-N1"};
    launch.cwd = board.path();
    launch.env = {"PCEXPRESS=" + pcexpress.path(), "LC_ALL=C"};
    door = std::make_unique<DoorProcess>(launch);
  }

  // Types the form's fields up to phase and waits for the door to be there.
  bool DriveTo(Phase phase) {
    if (!door->WaitFor(kMenuReady)) return false;
    if (phase == Phase::Menu) return true;
    door->Send(kFields[0]);
    if (!door->WaitFor(FieldReady(kWidths[0]))) return false;
    if (phase == Phase::Form) return true;
    for (int i = 1; i <= 7; ++i) {
      door->Send(kFields[static_cast<size_t>(i)]);
      if (i < 7 && !door->WaitFor(FieldReady(kWidths[i]))) return false;
    }
    return door->WaitFor(kSaving);
  }

  std::string Log() const { return door->Stdout() + door->Stderr(); }

  // The data file is the seed alone, or the seed and the whole new request.
  void ExpectWholeRecords(bool saved) const {
    const std::string data = board.Read("QOR!REQ.DAT");
    if (saved) {
      EXPECT_EQ(data, SeedRecord() + kRecord);
    } else {
      EXPECT_TRUE(data == SeedRecord() || data == SeedRecord() + kRecord) << data;
    }
  }

  // Both drop files as the BBS wrote them, the door information with its minutes
  // left (the clock's minute may have moved on meanwhile).
  void ExpectFilesBack() const {
    const std::string back = pcexpress.Read("PCEDOOR.DA1");
    const uint16_t minutes = testing_support::MinutesWord(back);
    EXPECT_TRUE(minutes == 60 || minutes == 59) << minutes;
    EXPECT_EQ(back, testing_support::WithMinutes(door_info, minutes));
    EXPECT_EQ(pcexpress.Read("EXPRESS.CF1"), board_config);
  }

  // The drop files untouched: the door never came to hand them back.
  void ExpectFilesUntouched() const {
    EXPECT_EQ(pcexpress.Read("PCEDOOR.DA1"), door_info);
    EXPECT_EQ(pcexpress.Read("EXPRESS.CF1"), board_config);
  }

  // The pty's settings as the door found them (HUPCL aside, which the kit clears
  // so that closing the line keeps the call up).
  void ExpectLineRestored() const {
    termios after{};
    ASSERT_EQ(tcgetattr(door->slave_fd(), &after), 0);
    const termios& before = door->initial_settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag & ~static_cast<tcflag_t>(HUPCL),
              before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
  }
};

// Every signal the BBS or an operator may send ends the session as a lost carrier
// wherever the door is: 99, both files back, the line put back, and a request
// being saved kept whole.
TEST(DoorFaults, EachSignalAtTheMenuInTheFormAndDuringTheSave) {
  const int signals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
  for (Phase phase : {Phase::Menu, Phase::Form, Phase::Save}) {
    // The four signals of a phase run side by side, each on a node of its own.
    std::vector<std::unique_ptr<Node>> nodes;
    for (size_t i = 0; i < 4; ++i) nodes.push_back(std::make_unique<Node>());
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(static_cast<int>(phase) * 100 + signals[i]);
      ASSERT_TRUE(nodes[i]->DriveTo(phase)) << nodes[i]->Log();
      nodes[i]->door->Signal(signals[i]);
    }
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE("phase " + std::to_string(static_cast<int>(phase)) + ", signal " +
                   std::to_string(signals[i]));
      Node& n = *nodes[i];
      ASSERT_TRUE(n.door->WaitExit()) << n.Log();
      EXPECT_EQ(n.door->TermSignal(), 0) << "killed outright";
      EXPECT_EQ(n.door->ExitCode(), 99) << n.Log();
      n.ExpectFilesBack();
      n.ExpectLineRestored();
      if (phase == Phase::Save) {
        n.ExpectWholeRecords(true);
      } else {
        EXPECT_EQ(n.board.Read("QOR!REQ.DAT"), SeedRecord());
      }
    }
  }
}

// The caller hangs up after every byte of an add session, and during its save: the
// door ends with 99, hands both files back, and the data file holds the seed, or
// the seed and the whole request once the save has begun.
TEST(DoorFaults, TheCarrierDroppedAtEveryPointOfAnAddSession) {
  std::string typed;
  for (const std::string& f : kFields) typed += f;
  constexpr size_t kSideBySide = 6;
  for (size_t first = 0; first <= typed.size(); first += kSideBySide) {
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<size_t> points;
    for (size_t k = first; k <= typed.size() && k < first + kSideBySide; ++k) {
      nodes.push_back(std::make_unique<Node>());
      points.push_back(k);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      Node& n = *nodes[i];
      ASSERT_TRUE(n.DriveTo(Phase::Menu)) << n.Log();
      // Typed field by field, each once its field is ready, up to the point.
      size_t sent = 0;
      for (size_t f = 0; f < kFields.size() && sent < points[i]; ++f) {
        std::string piece = kFields[f].substr(0, points[i] - sent);
        n.door->Send(piece);
        sent += piece.size();
        if (sent == points[i]) break;
        if (f < 7) {
          ASSERT_TRUE(n.door->WaitFor(FieldReady(kWidths[f]))) << n.Log();
        }
      }
      // A hang-up throws away what the door has not read yet, so the last point
      // is taken once the save has begun.
      if (points[i] == typed.size()) {
        ASSERT_TRUE(n.door->WaitFor(kSaving)) << n.Log();
      }
      n.door->DropCarrier();
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      SCOPED_TRACE("dropped after " + std::to_string(points[i]) + " bytes");
      Node& n = *nodes[i];
      ASSERT_TRUE(n.door->WaitExit()) << n.Log();
      EXPECT_EQ(n.door->ExitCode(), 99) << n.Log();
      n.ExpectFilesBack();
      if (points[i] == typed.size()) {
        n.ExpectWholeRecords(true);
      } else {
        EXPECT_EQ(n.board.Read("QOR!REQ.DAT"), SeedRecord());
      }
    }
  }
}

// kill -9 at points spread over the saving display and the append after it: the
// data file holds whole records whatever the moment; a door that finished first
// handed the files back, a killed one could not touch them.
TEST(DoorFaults, KillNineDuringTheSaveLeavesWholeRecords) {
  constexpr int kNodes = 8;
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < kNodes; ++i) nodes.push_back(std::make_unique<Node>());
  for (auto& n : nodes) ASSERT_TRUE(n->DriveTo(Phase::Save)) << n->Log();
  // The display lasts three and a half seconds from the first dot; the kills
  // come from 2.8 to 4.2 seconds after it began, across the append. A slow
  // machine moves the moments, never the outcome this test asks for.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kNodes; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(2800 + 200 * i));
    nodes[static_cast<size_t>(i)]->door->Signal(SIGKILL);
  }
  for (auto& n : nodes) {
    ASSERT_TRUE(n->door->WaitExit()) << n->Log();
    n->ExpectWholeRecords(false);
    if (n->door->TermSignal() == SIGKILL) {
      n->ExpectFilesUntouched();
    } else {
      EXPECT_EQ(n->door->ExitCode(), 0) << n->Log();
      n->ExpectFilesBack();
      n->ExpectWholeRecords(true);
    }
  }
}

}  // namespace

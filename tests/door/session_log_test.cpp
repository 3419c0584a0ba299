// The session log from the real door: the start, request and end lines for each way
// a session ends, and the lines of sixteen nodes sharing one log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/door/board_files.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tools/drop_writer.h"

namespace {

using testing_support::DoorLaunch;
using testing_support::DoorProcess;
using testing_support::TempDir;

const std::string kMenuReady = "\x1b[13;31H\x1b[0;36m";

// The log's lines without their time stamps; a line without one is kept whole, so
// that it shows in the failure.
std::vector<std::string> LogLines(const std::string& text) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::regex_search(line, stamp) ? line.substr(20) : "unstamped: " + line);
  }
  return lines;
}

// How a case drives the session to its end.
enum class Drive {
  Quit,          // the caller presses q
  AddRequest,    // the caller adds a request through the form
  SysopKey,      // the sysop presses a hot key on the door's terminal
  DropCarrier,   // the caller hangs up
  Signal,        // the BBS sends SIGHUP
  Wait,          // nobody does anything (faketime moves the clock on)
  DataFileGone,  // the data file turns into a directory before the list is read
};

struct EndCase {
  const char* name;
  Drive drive;
  std::string key;  // SysopKey: what the terminal sends
  int minutes;      // the caller's time left
  bool faketime;    // the clock sixty times as fast
  std::string end;  // the end line, after "node 1 end: "
  int exit_code;
};

TEST(SessionLog, EachWayASessionEnds) {
  const EndCase cases[] = {
      {"normal", Drive::Quit, "", 60, false, "normal, exit code 0", 0},
      {"request", Drive::AddRequest, "", 60, false, "normal, exit code 0", 0},
      {"hang-up", Drive::SysopKey, "\x1bh", 60, false, "hang-up by the sysop, exit code 0", 0},
      {"lock-out", Drive::SysopKey, "\x1bl", 60, false, "lock-out by the sysop, exit code 0", 0},
      {"thrown out", Drive::SysopKey, "\x1bq", 60, false, "thrown out by the sysop, exit code 1",
       1},
      {"lost carrier", Drive::DropCarrier, "", 60, false, "lost carrier, exit code 99", 99},
      {"SIGHUP", Drive::Signal, "", 60, false, "lost carrier (SIGHUP), exit code 99", 99},
#ifdef QOR_FAKETIME_PATH
      {"inactivity", Drive::Wait, "", 60, true, "inactivity, exit code 0", 0},
      {"time limit", Drive::Wait, "", 1, true, "time limit, exit code 0", 0},
#endif
      {"run-time error", Drive::DataFileGone, "", 60, false,
       "run-time error 5 (File access denied) at ", 0},
  };
  for (const EndCase& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir board, node;
    door_test::InstallBackground(board);
    tools::DemoCaller caller;
    caller.local_logon = false;
    caller.minutes = k.minutes;
    node.Write("PCEDOOR.DA1", tools::MakeDoorInfo(caller));
    node.Write("EXPRESS.CF1", tools::MakeBoardConfig());

    DoorLaunch launch;
    std::vector<std::string> door_args = {"-N1", "--log=" + board.File("sessions.log")};
    if (k.faketime) {
#ifdef QOR_FAKETIME_PATH
      launch.program = QOR_FAKETIME_PATH;
      launch.args = {"-f", "+0 x60", testing_support::DoorPath()};
#endif
    }
    launch.args.insert(launch.args.end(), door_args.begin(), door_args.end());
    launch.cwd = board.path();
    launch.env = {"PCEXPRESS=" + node.path(), "LC_ALL=C", "QORREQ_LOG="};
    if (k.drive == Drive::SysopKey) {
      launch.env.insert(launch.env.end(), {"TERM=xterm", "LINES=", "COLUMNS="});
      launch.terminal_rows = 27;
    }
    DoorProcess door(launch);
    ASSERT_TRUE(door.WaitFor(kMenuReady)) << door.Stdout() << door.Stderr();
    switch (k.drive) {
      case Drive::Quit:
        door.Send("q");
        break;
      case Drive::AddRequest:
        door.Send("a");
        ASSERT_TRUE(door.WaitFor(std::string(23, '\xFA')));
        door.Send("Ann \x84\xE1\r");
        ASSERT_TRUE(door.WaitFor(std::string(26, '\xFA')));
        door.Send("Games\r");
        for (int i = 0; i < 5; ++i) {
          ASSERT_TRUE(door.WaitFor(std::string(73, '\xFA'))) << i;
          door.Send("x\r");
        }
        break;
      case Drive::SysopKey:
        ASSERT_TRUE(door.SendTerminal(k.key));
        break;
      case Drive::DropCarrier:
        door.DropCarrier();
        break;
      case Drive::Signal:
        door.Signal(SIGHUP);
        break;
      case Drive::Wait:
        break;
      case Drive::DataFileGone:
        ASSERT_EQ(unlink(board.File("QOR!REQ.DAT").c_str()), 0);
        ASSERT_EQ(mkdir(board.File("QOR!REQ.DAT").c_str(), 0755), 0);
        door.Send("l");
        break;
    }
    ASSERT_TRUE(door.WaitExit(60000));
    EXPECT_EQ(door.ExitCode(), k.exit_code) << door.Stderr();

    std::vector<std::string> lines = LogLines(board.Read("sessions.log"));
    const size_t want = k.drive == Drive::AddRequest ? 3 : 2;
    ASSERT_EQ(lines.size(), want) << board.Read("sessions.log");
    EXPECT_EQ(lines[0].substr(0, lines[0].find(", line ")), "node 1 start: caller \"DEMO CALLER\"");
    EXPECT_NE(lines[0].find(", line COM1 /dev/pts/"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(", drop file " + node.File("PCEDOOR.DA1")), std::string::npos)
        << lines[0];
    if (want == 3) {
      // Code page 437 in UTF-8.
      EXPECT_EQ(lines[1], "node 1 request: author \"Ann \xC3\xA4\xC3\x9F\", subject \"Games\"");
    }
    EXPECT_EQ(lines.back().substr(0, 12 + k.end.size()), "node 1 end: " + k.end) << lines.back();
  }
}

// A data file that cannot be created: the system's reason in the end line. (A path
// through a dangling link fails for root too.)
TEST(SessionLog, DataFileNotCreatable) {
  TempDir board, node;
  door_test::WriteDropFiles(node.path(), true);
  ASSERT_EQ(symlink("no-such-dir/QOR!REQ.DAT", board.File("QOR!REQ.DAT").c_str()), 0);
  auto r = testing_support::RunDoor(
      {"-N1"}, board.path(),
      {"PCEXPRESS=" + node.path(), "VUDUDA_COM1=", "QORREQ_LOG=" + board.File("sessions.log")});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> lines = LogLines(board.Read("sessions.log"));
  ASSERT_EQ(lines.size(), 2u) << board.Read("sessions.log");
  EXPECT_EQ(lines[0].substr(0, lines[0].find(", drop file")),
            "node 1 start: caller \"DEMO CALLER\", line local");
  EXPECT_EQ(lines[1],
            "node 1 end: data file not creatable: QOR!REQ.DAT: No such file or directory, "
            "exit code 0");
}

// Start-up faults have an end line and no start line; -? and the usage screen (no
// session) leave the log alone, as does a door started without a log.
TEST(SessionLog, StartFaultsAndNoSession) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string line;  // empty: nothing logged
  } cases[] = {
      {{"--dropfile=DOOR.SYS"}, 4, "node 0 end: start-up failed: ERROR #4 "},
      {{"-N12"}, 2, "node 0 end: start-up failed: ERROR #2: Invalid or missing value in -N:x."},
      {{"--dropfle=DOOR.SYS"},
       1,
       "node 0 end: start-up failed: ERROR #1 --dropfle: Unknown or incorrect argument on "
       "command line., exit code 1"},
      {{"-?"}, 0, ""},
      {{}, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args.empty() ? "usage" : k.args[0]);
    TempDir board;
    auto r = testing_support::RunDoor(
        k.args, board.path(),
        {"PCEXPRESS=" + board.path(), "VUDUDA_COM1=", "QORREQ_LOG=" + board.File("s.log")});
    EXPECT_EQ(r.exit_code, k.code) << r.out;
    if (k.line.empty()) {
      EXPECT_FALSE(board.Exists("s.log"));
      continue;
    }
    std::vector<std::string> lines = LogLines(board.Read("s.log"));
    ASSERT_EQ(lines.size(), 1u) << board.Read("s.log");
    EXPECT_EQ(lines[0].substr(0, k.line.size()), k.line);
  }
}

// --log wins over QORREQ_LOG; a log that cannot be written is named on the console
// once and the session runs as without one. (The sessions end at once: their data
// file cannot be created.)
TEST(SessionLog, OptionEnvironmentAndUnwritableLog) {
  TempDir board, node;
  door_test::WriteDropFiles(node.path(), true);
  ASSERT_EQ(symlink("no-such-dir/QOR!REQ.DAT", board.File("QOR!REQ.DAT").c_str()), 0);
  auto r = testing_support::RunDoor(
      {"-N1", "--log=" + board.File("option.log")}, board.path(),
      {"PCEXPRESS=" + node.path(), "VUDUDA_COM1=", "QORREQ_LOG=" + board.File("env.log")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(LogLines(board.Read("option.log")).size(), 2u);
  EXPECT_FALSE(board.Exists("env.log"));

  auto bad = testing_support::RunDoor({"-N1", "--log=" + board.File("no-such-dir/x.log")},
                                      board.path(), {"PCEXPRESS=" + node.path(), "VUDUDA_COM1="});
  EXPECT_EQ(bad.exit_code, 0);
  const std::string named =
      "Session log " + board.File("no-such-dir/x.log") + ": No such file or directory";
  const std::string all = bad.out + bad.err;
  ASSERT_NE(all.find(named), std::string::npos) << all;
  EXPECT_EQ(all.find(named, all.find(named) + 1), std::string::npos) << "named once";
  EXPECT_NE(all.find("Please fix it, and retry."), std::string::npos) << "the session ran on";

  // A FIFO nobody reads, as the log: never waited for, at the start or at the end.
  ASSERT_EQ(mkfifo(board.File("fifo.log").c_str(), 0600), 0);
  auto fifo = testing_support::RunDoor({"-N1", "--log=" + board.File("fifo.log")}, board.path(),
                                       {"PCEXPRESS=" + node.path(), "VUDUDA_COM1="});
  EXPECT_EQ(fifo.exit_code, 0);
  const std::string fifo_named = "Session log " + board.File("fifo.log") + ": not a regular file";
  const std::string fifo_all = fifo.out + fifo.err;
  ASSERT_NE(fifo_all.find(fifo_named), std::string::npos) << fifo_all;
  EXPECT_EQ(fifo_all.find(fifo_named, fifo_all.find(fifo_named) + 1), std::string::npos);
}

}  // namespace

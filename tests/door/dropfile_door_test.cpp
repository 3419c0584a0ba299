// The door started end to end from the text drop files Linux BBSes write: over a
// socket handed over as a descriptor, and over stdio on a pty with --line=stdio.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "kit/session/dropfile_formats.h"
#include "tests/door/board_files.h"
#include "tests/support/drop_texts.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/vterm_screen.h"

namespace {

using kit::session::DropFormat;
using kit::session::PatchTimeLeft;
using testing_support::DoorLaunch;
using testing_support::DoorProcess;
using testing_support::LineKind;
using testing_support::TempDir;
using testing_support::TextCaller;

const std::string kMenuReady = "\x1b[13;31H\x1b[0;36m";

// The caller has one minute; on a clock sixty times as fast it runs out about a
// second after the menu, and the door hands the file back with 0 minutes left.
TEST(DropFileDoor, EachFormatOverASocketAndOverStdio) {
  TextCaller c;
  c.minutes = 1;
  TextCaller lf = c, cr = c;
  lf.eol = "\n";
  cr.eol = "\r";
  struct Case {
    const char* file;
    DropFormat format;
    std::string text;
    LineKind line;
    std::vector<std::string> args;
    const char* name;     // on the status bar
    bool name_directory;  // --dropfile names the directory, not the file
  } cases[] = {
      {"door32.sys",
       DropFormat::Door32,
       testing_support::Door32Text(lf, 2, 3),
       LineKind::SocketFd,
       {},
       "ANNIE",
       false},
      {"DOOR32.SYS",
       DropFormat::Door32,
       testing_support::Door32Text(c, 2, 77),
       LineKind::PtyStdio,
       {"--line=stdio"},
       "ANNIE",
       true},
      // Synchronet's Standard I/O: comm type 0 and handle -1; ENiGMA's -1 handle.
      {"DOOR32.SYS",
       DropFormat::Door32,
       testing_support::Door32Text(c, 0, -1),
       LineKind::PtyStdio,
       {"--line=stdio"},
       "ANNIE",
       true},
      {"door32.sys",
       DropFormat::Door32,
       testing_support::Door32Text(lf, 2, -1),
       LineKind::PtyStdio,
       {"--line=stdio"},
       "ANNIE",
       false},
      {"Door.Sys",
       DropFormat::DoorSys,
       testing_support::DoorSysText(c, 1),
       LineKind::SocketFd,
       {},
       "ANNIE",
       true},
      {"DOOR.SYS",
       DropFormat::DoorSys,
       testing_support::DoorSysText(lf, 1, 31),
       LineKind::PtyStdio,
       {"--line=stdio"},
       "Ann Example",
       false},
      {"dorinfo12.def",
       DropFormat::DorInfo,
       testing_support::DorInfoText(cr, 1),
       LineKind::SocketFd,
       {},
       "Ann Example",
       false},
      {"DORINFO12.DEF",
       DropFormat::DorInfo,
       testing_support::DorInfoText(c, 1),
       LineKind::PtyStdio,
       {"--line=stdio"},
       "Ann Example",
       false},
      {"chain.txt",
       DropFormat::ChainTxt,
       testing_support::ChainText(c, true, 1),
       LineKind::SocketFd,
       {"--node=12"},
       "ANNIE",
       true},
      {"CHAIN.TXT",
       DropFormat::ChainTxt,
       testing_support::ChainText(lf, true, 1),
       LineKind::PtyStdio,
       {"--line=stdio", "--node=12"},
       "ANNIE",
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    TempDir board, node;
    door_test::InstallBackground(board);
    node.Write(k.file, k.text);

    DoorLaunch launch;
    launch.program = QOR_FAKETIME_PATH;
    launch.args = {"-f", "+0 x60", testing_support::DoorPath(),
                   "--dropfile=" + (k.name_directory ? node.path() : node.File(k.file))};
    launch.args.insert(launch.args.end(), k.args.begin(), k.args.end());
    launch.cwd = board.path();
    launch.line = k.line;
    bool socket = k.line == LineKind::SocketFd;
    // DOOR32.SYS names its own handle; --line names stdio; the others take COM1.
    bool com1 = socket && k.format != DropFormat::Door32;
    launch.env = {"LC_ALL=C", "PCEXPRESS=", com1 ? "VUDUDA_COM1=fd:3" : "VUDUDA_COM1="};
    if (socket) {
      launch.env.insert(launch.env.end(), {"TERM=xterm", "LINES=", "COLUMNS="});
      launch.terminal_rows = 27;  // the sysop's screen
    }
    DoorProcess door(launch);
    ASSERT_TRUE(door.WaitFor(kMenuReady)) << door.Stdout() << door.Stderr();
    ASSERT_TRUE(door.WaitExit(60000));
    EXPECT_EQ(door.ExitCode(), 0) << door.Stderr();

    EXPECT_EQ(node.Read(k.file), PatchTimeLeft(k.format, k.text, 0))
        << "only the time fields, now 0";
    EXPECT_NE(node.Read(k.file), k.text);
    EXPECT_EQ(node.List().size(), 1u);
    if (socket) {
      testing_support::VtermScreen local(27, 80);
      const std::string& terminal = door.Stdout();
      local.FeedTerminal(terminal.substr(0, terminal.find("\x1b[?1049l")));
      EXPECT_NE(local.Row(2).find(k.name), std::string::npos) << local.Row(2);
    }
  }
}

// Files that cannot be read end the door with their own report and code; nothing is
// written back.
TEST(DropFileDoor, MalformedFilesAreReported) {
  TextCaller c;
  auto lines = [](const std::string& text, int n) {
    size_t end = 0;
    for (int i = 0; i < n; ++i) end = text.find("\r\n", end) + 2;
    return text.substr(0, end);
  };
  std::string door_sys = testing_support::DoorSysText(c, 1);
  size_t minutes_at = 0;
  for (int i = 1; i < 19; ++i) minutes_at = door_sys.find("\r\n", minutes_at) + 2;
  std::string bad_minutes =
      door_sys.substr(0, minutes_at) + "abc" + door_sys.substr(door_sys.find("\r\n", minutes_at));
  struct Case {
    const char* file;  // written in the node's directory; empty: none
    std::string text;
    bool name_directory;
    int code;
    std::string report;  // after the node directory's path
  } cases[] = {
      {"DOOR32.SYS", lines(testing_support::Door32Text(c, 2, 3), 10), false, 4,
       "/DOOR32.SYS line 11: missing (the file has 10 lines)\r\n"
       "Missing, unreadable or malformed drop file.\r\n"},
      {"DOOR.SYS", bad_minutes, false, 4, "/DOOR.SYS line 19: \"abc\" is not a number\r\n"},
      {"DORINFO1.DEF", "", false, 4, "/DORINFO1.DEF: the file is empty\r\n"},
      {"README", "not a drop file", true, 4,
       ": no drop file in the directory (DOOR32.SYS, DOOR.SYS, DORINFO0.DEF, DORINFO1.DEF, "
       "CHAIN.TXT, PCEDOOR.DA0)\r\n"},
      {"DOOR32.SYS", "7" + testing_support::Door32Text(c, 2, 3).substr(1), false, 4,
       "/DOOR32.SYS line 1: comm type \"7\" is not 0 (local), 1 (serial) or 2 (socket)\r\n"},
      {"DOOR32.SYS", testing_support::Door32Text(c, 2, -1), false, 4,
       "/DOOR32.SYS line 2: \"-1\" is not a descriptor\r\n"},
      {"DOOR32.SYS", testing_support::Door32Text(c, 2, 250), false, 202,
       "/DOOR32.SYS line 2: fd:250: not an open descriptor\r\n\r\nFailed to open port...\a\r\n"
       "Error code: 202\r\n"},
      {"", "", false, 4, "/DOOR.SYS: No such file or directory\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.report);
    TempDir board, node;
    if (*k.file) node.Write(k.file, k.text);
    std::string named = k.name_directory ? node.path() : node.File(*k.file ? k.file : "DOOR.SYS");
    auto r = testing_support::RunDoor({"--dropfile=" + named}, board.path(),
                                      {"LC_ALL=C", "PCEXPRESS=", "VUDUDA_COM1="});
    EXPECT_EQ(r.exit_code, k.code) << r.out << r.err;
    std::string want = k.code == 4 ? "ERROR #4 " + node.path() + k.report : node.path() + k.report;
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    if (*k.file) {
      EXPECT_EQ(node.Read(k.file), k.text) << "nothing written back";
    }
    EXPECT_EQ(node.List().size(), *k.file ? 1u : 0u);
  }
}

// A fault quotes the drop file's bytes; on the sysop's console its control bytes
// show as glyphs (a UTF-8 locale) or as ^X (others), never acting.
TEST(DropFileDoor, AFaultShowsTheFilesControlsAsText) {
  TextCaller c;
  std::string door_sys = testing_support::DoorSysText(c, 1);
  size_t minutes_at = 0;
  for (int i = 1; i < 19; ++i) minutes_at = door_sys.find("\r\n", minutes_at) + 2;
  const std::string bad = door_sys.substr(0, minutes_at) + "\x1b]0;owned\a\x1b[2J\x7f" +
                          door_sys.substr(door_sys.find("\r\n", minutes_at));
  struct Case {
    const char* locale;
    std::string quoted;
  } cases[] = {
      {"LC_ALL=C", "\"^[]0;owned^G^[[2J^?\""},
      {"LC_ALL=C.UTF-8", "\"\xE2\x86\x90]0;owned\xE2\x80\xA2\xE2\x86\x90[2J\xE2\x8C\x82\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.locale);
    TempDir board, node;
    node.Write("DOOR.SYS", bad);
    auto r = testing_support::RunDoor({"--dropfile=" + node.File("DOOR.SYS")}, board.path(),
                                      {k.locale, "PCEXPRESS=", "VUDUDA_COM1="});
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("/DOOR.SYS line 19: " + k.quoted + " is not a number\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find_first_of("\x1b\a\x7f"), std::string::npos) << r.out;
  }
}

// A drop file that is no regular file (a FIFO, a device, an endless /dev/zero behind
// a link) or beyond the bound ends the door at once with the drop-file report and
// its reason, under a memory limit far below what reading it whole would take.
TEST(DropFileDoor, ANonFileOrAnOversizedDropFileIsRefused) {
  TextCaller c;
  const std::string big = testing_support::DoorSysText(c, 1) + std::string(64 * 1024, ' ');
  struct Case {
    const char* file;
    std::function<int(const std::string& path)> make;
    std::string report;  // after the node directory's path
  } cases[] = {
      {"DOOR.SYS", [](const std::string& p) { return mkfifo(p.c_str(), 0600); },
       "/DOOR.SYS: not a regular file\r\n"},
      {"DOOR32.SYS", [](const std::string& p) { return symlink("/dev/null", p.c_str()); },
       "/DOOR32.SYS: not a regular file\r\n"},
      {"CHAIN.TXT", [](const std::string& p) { return symlink("/dev/zero", p.c_str()); },
       "/CHAIN.TXT: not a regular file\r\n"},
      {"PCEDOOR.DA0", [](const std::string& p) { return mkfifo(p.c_str(), 0600); },
       "/PCEDOOR.DA0: not a regular file\r\n"},
      {"DOOR.SYS",
       [&](const std::string& p) {
         std::ofstream(p, std::ios::binary) << big;
         return 0;
       },
       "/DOOR.SYS: too large (more than 65536 bytes)\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.report);
    TempDir board, node;
    ASSERT_EQ(k.make(node.File(k.file)), 0);
    // 256 MB of address space: the door runs in far less, a whole /dev/zero never
    // (under ASan, whose shadow needs more, without the limit).
    const char* limit = testing_support::kAddressSanitizer ? "" : "ulimit -v 262144 && ";
    auto r = testing_support::RunCommand(
        {"/bin/sh", "-c", std::string(limit) + "exec \"$0\" \"$@\"", testing_support::DoorPath(),
         "--dropfile=" + node.File(k.file)},
        board.path(), {"LC_ALL=C", "PCEXPRESS=", "VUDUDA_COM1="});
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("ERROR #4 " + node.path() + k.report), std::string::npos) << r.out;
    EXPECT_EQ(node.List().size(), 1u) << "nothing written beside it";
  }
}

}  // namespace

namespace {

// A session from the command line: the door runs its board (not its usage text) for
// the caller named, on the --line device, with the minutes given, and writes no file
// back; the log's start line names no drop file.
TEST(DropFileDoor, ASessionFromTheCommandLine) {
  TempDir board;
  door_test::InstallBackground(board);
  DoorLaunch launch;
  launch.program = QOR_FAKETIME_PATH;
  launch.args = {"-f",
                 "+0 x60",
                 testing_support::DoorPath(),
                 "--caller=Ann Example",
                 "--minutes=1",
                 "--security=20",
                 "--line=stdio",
                 "--log=" + board.File("s.log")};
  launch.cwd = board.path();
  launch.line = LineKind::PtyStdio;
  launch.env = {"LC_ALL=C", "PCEXPRESS=", "VUDUDA_COM1="};
  DoorProcess door(launch);
  ASSERT_TRUE(door.WaitFor(kMenuReady)) << door.Stdout() << door.Stderr();
  ASSERT_TRUE(door.WaitExit(60000));  // the minute runs out on the fast clock
  EXPECT_EQ(door.ExitCode(), 0) << door.Stderr();
  std::string log = board.Read("s.log");
  EXPECT_NE(log.find("start: caller \"Ann Example\", line "), std::string::npos) << log;
  EXPECT_NE(log.find("drop file none (--caller)"), std::string::npos) << log;
  EXPECT_NE(log.find("end: time limit, exit code 0"), std::string::npos) << log;
}

}  // namespace

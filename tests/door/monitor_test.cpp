// The node monitor against the real door: a caller on a pty with the door's console
// headless, qorreq-monitor attached in tmux, raw monitors that misbehave, and the
// socket's life and access.
#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "door/texts.h"
#include "kit/console/monitor_wire.h"
#include "kit/session/dropfile_formats.h"
#include "tests/support/drop_bytes.h"
#include "tests/support/pty.h"
#include "tests/support/tmux.h"
#include "tools/drop_writer.h"

namespace {

using namespace testing_support;
using tmux_support::Tmux;
namespace wire = kit::console::wire;

const std::string kMenuReady = "\x1b[13;31H\x1b[0;36m";

// Minutes since midnight on this machine's clock, as the door counts time left.
int MinuteOfDay() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return local.tm_hour * 60 + local.tm_min;
}

// The door makes its socket once its first screen has gone out, so a test that has
// seen the menu waits for it: true as soon as check holds, false after ten seconds.
template <typename Check>
bool Soon(Check check) {
  for (int i = 0; i < 2000; ++i) {
    if (check()) return true;
    usleep(5000);
  }
  return false;
}

// A raw connection to a node's socket; -1 when refused.
int ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Hello(uint8_t mode) {
  std::string msg;
  wire::AppendMessage(msg, wire::kHello,
                      std::string{static_cast<char>(wire::kVersion), static_cast<char>(mode)});
  return msg;
}

// A remote caller on node 1 with the caller on the door's stdio (a headless
// console). The door runs without XDG_RUNTIME_DIR, as a BBS daemon does, and the
// monitor with one of its own, as a sysop's login shell has; the board (the work
// directory) is the test's own, so that other boards on the machine do not count.
class MonitorDoor : public ::testing::Test {
 protected:
  MonitorDoor() {
    caller.local_logon = false;
    caller.minutes = 60;
    door_info = tools::MakeDoorInfo(caller);
    bbs.Write("PCEDOOR.DA1", door_info);
    bbs.Write("EXPRESS.CF1", tools::MakeBoardConfig());
    char real[PATH_MAX];
    board_id = wire::BoardId(realpath(work.path().c_str(), real));
    socket_path = SocketPath(geteuid(), 1);
  }

  // Where a door of uid serves node.
  std::string SocketPath(uid_t uid, int node) const {
    return wire::NodeSocketPath(wire::SocketRoot(uid), "qorreq", board_id, node);
  }

  DoorLaunch Launch() const {
    DoorLaunch launch;
    launch.args = {"-N1"};
    launch.cwd = work.path();
    launch.env = {"PCEXPRESS=" + bbs.path(), "XDG_RUNTIME_DIR=", "LC_ALL=C"};
    launch.line = LineKind::PtyStdio;
    return launch;
  }

  bool SocketExists() const {
    struct stat st {};
    return lstat(socket_path.c_str(), &st) == 0;
  }
  bool SocketSoon() const {
    return Soon([&] { return SocketExists(); });
  }
  // A connection to the node's socket once the door listens there; -1 if it never does.
  int ConnectSoon() const {
    int fd = -1;
    Soon([&] { return (fd = ConnectTo(socket_path)) >= 0; });
    return fd;
  }

  // The monitor as the sysop runs it, with a runtime directory the door does not
  // have (xdg; empty: none).
  std::string MonitorCommand(const std::string& args, const std::string& xdg) const {
    std::string env = xdg.empty() ? "env -u XDG_RUNTIME_DIR" : "env XDG_RUNTIME_DIR='" + xdg + "'";
    return env + " '" + QORREQ_MONITOR_PATH + "' " + args;
  }
  std::string MonitorCommand(const std::string& args) const {
    return MonitorCommand(args, runtime.path());
  }
  // Whether a listing has a row for node of door on this test's board with the caller.
  bool Lists(const std::string& list, int node, const std::string& door = "qorreq",
             const std::string& caller = "DEMO CALLER") const {
    std::istringstream rows(list);
    for (std::string row; std::getline(rows, row);) {
      std::istringstream words(row);
      std::string name, board, number;
      words >> name >> board >> number;
      if (name == door && board == board_id && number == std::to_string(node) &&
          row.find(caller) != std::string::npos)
        return true;
    }
    return false;
  }
  // The monitor's listing of this test's board.
  std::string ListBoard(const std::string& xdg) const {
    return tmux_support::Run(MonitorCommand("-b " + board_id, xdg));
  }

  // The caller leaves by the menu.
  static void LeaveByTheMenu(DoorProcess& door) { door.Send("q"); }

  TempDir bbs, work, runtime;
  tools::DemoCaller caller;
  std::string door_info, board_id, socket_path;
};

// The sysop attaches from tmux, sees the menu and the caller's facts, adds a minute,
// chats, and detaches; the caller's session goes on to its normal end.
TEST_F(MonitorDoor, AttachWatchTypeChatAndDetach) {
  if (!tmux_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const int first_minute = MinuteOfDay();
  DoorProcess door(Launch());
  ASSERT_TRUE(door.WaitFor(kMenuReady)) << door.Stderr();
  ASSERT_TRUE(SocketSoon());
  struct stat st {};
  ASSERT_EQ(stat(socket_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(socket_path.substr(0, socket_path.rfind('/')).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The listing names the caller and what the door shows at the cursor.
  std::string list = tmux_support::Run(MonitorCommand(""));
  EXPECT_NE(list.find(board_id), std::string::npos) << list;
  EXPECT_NE(list.find("DEMO CALLER"), std::string::npos) << list;
  EXPECT_NE(list.find("Cmnd: [ ]"), std::string::npos) << list;

  Tmux tmux(MonitorCommand("-b " + board_id + " 1"), 25);
  // The caller's row 13 is screen row 15 under the status bar.
  EXPECT_EQ(tmux.WaitForLine("Cmnd: [ ]"), 14) << tmux_support::Shown(tmux.Capture());
  EXPECT_EQ(tmux.WaitForLine(std::string(door::kTitleCredit)), 7);
  tmux.SendKeys("F1");  // the status bar's first page: the caller
  EXPECT_EQ(tmux.WaitForLine("DEMO CALLER"), 0) << tmux_support::Shown(tmux.Capture());

  tmux.SendKeys("S-Up");
  tmux.SendKeys("F1");  // the page again, with the new time
  // Alt+C: what the sysop types goes to the caller.
  tmux.SendKeys("M-c");
  std::string chat = "Hi";
  for (char c : chat) {
    tmux.SendKeys(std::string(1, c));
    ASSERT_TRUE(door.WaitFor(std::string(1, c))) << door.TakeReceived();
  }
  tmux.SendKeys("Escape");
  ASSERT_TRUE(door.WaitFor("\r\n")) << "the chat is over";
  tmux.SendKeys("C-]");
  EXPECT_GE(tmux.WaitForLine("Detached from node 1."), 0) << tmux_support::Shown(tmux.Capture());
  ASSERT_TRUE(tmux.WaitForEnd());
  EXPECT_EQ(tmux.dir.Read("code"), "0\n");

  // The caller goes on to the normal way out.
  LeaveByTheMenu(door);
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.ExitCode(), 0);
  const int passed = MinuteOfDay() - first_minute;
  std::string back = bbs.Read("PCEDOOR.DA1");
  const int minutes = MinutesWord(back);
  EXPECT_TRUE(minutes <= 61 && minutes >= 61 - passed) << minutes << " after " << passed;
  EXPECT_EQ(back, WithMinutes(door_info, static_cast<uint16_t>(minutes)));
  EXPECT_FALSE(SocketExists());
}

// The socket goes with every end: the menu (0), a lost caller (99), a run-time
// error (the data file vanished before the list reads it; reported, then 0).
TEST_F(MonitorDoor, SocketRemovedAtEveryExit) {
  enum class End { Menu, Carrier, RunError };
  struct Case {
    End end;
    int code;
  } cases[] = {{End::Menu, 0}, {End::Carrier, 99}, {End::RunError, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    bbs.Write("PCEDOOR.DA1", door_info);
    DoorProcess door(Launch());
    ASSERT_TRUE(door.WaitFor(kMenuReady)) << door.Stderr();
    ASSERT_TRUE(SocketSoon());
    if (c.end == End::Menu) LeaveByTheMenu(door);
    if (c.end == End::Carrier) door.DropCarrier();
    if (c.end == End::RunError) {
      ASSERT_EQ(unlink(work.File("QOR!REQ.DAT").c_str()), 0);
      door.Send("l");
    }
    ASSERT_TRUE(door.WaitExit());
    EXPECT_EQ(door.ExitCode(), c.code) << door.Stderr();
    if (c.end == End::RunError) {
      EXPECT_NE(door.Received().find("DOS ERROR"), std::string::npos) << door.Received();
    }
    EXPECT_FALSE(SocketExists());
  }
}

// A socket left by a door that was killed is replaced; a live door's is not taken.
TEST_F(MonitorDoor, StaleSocketReplacedLiveOneKept) {
  DoorProcess killed(Launch());
  ASSERT_TRUE(killed.WaitFor(kMenuReady));
  ASSERT_TRUE(SocketSoon());
  killed.Signal(SIGKILL);
  ASSERT_TRUE(killed.WaitExit());
  ASSERT_TRUE(SocketExists()) << "a killed door cannot clean up";
  EXPECT_EQ(ConnectTo(socket_path), -1);

  DoorProcess door(Launch());
  ASSERT_TRUE(door.WaitFor(kMenuReady)) << door.Stderr();
  int fd = ConnectSoon();
  EXPECT_GE(fd, 0) << "the new door listens";
  if (fd >= 0) close(fd);

  // A second door on the same node leaves the first one's socket alone.
  bbs.Write("PCEDOOR.DA1", door_info);
  DoorProcess second(Launch());
  ASSERT_TRUE(second.WaitFor(kMenuReady));
  LeaveByTheMenu(second);
  ASSERT_TRUE(second.WaitExit());
  EXPECT_NE(second.Stderr().find("another door serves this node"), std::string::npos)
      << second.Stderr();
  fd = ConnectTo(socket_path);
  EXPECT_GE(fd, 0) << "the first door's socket is still there and answering";
  if (fd >= 0) close(fd);
  LeaveByTheMenu(door);
  ASSERT_TRUE(door.WaitExit());
  EXPECT_FALSE(SocketExists());
}

// A handle with escape sequences (a window title, a clear screen) reaches the
// sysop's terminal in the node list as glyphs, never as controls.
TEST_F(MonitorDoor, TheListShowsAHandlesControlsAsGlyphs) {
  caller.name = "EVIL\x1b]0;owned\a\x1b[2J";
  bbs.Write("PCEDOOR.DA1", tools::MakeDoorInfo(caller));
  DoorProcess door(Launch());
  ASSERT_TRUE(door.WaitFor(kMenuReady)) << door.Stderr();
  ASSERT_TRUE(SocketSoon());
  ProcessResult list = RunCommand({QORREQ_MONITOR_PATH}, work.path(),
                                  {"XDG_RUNTIME_DIR=" + runtime.path(), "LC_ALL=C"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("  EVIL\xE2\x86\x90]0;owned\xE2\x80\xA2\xE2\x86\x90[2J" +
                          std::string(6, ' ') + "    "),
            std::string::npos)
      << list.out;
  EXPECT_EQ(list.out.find_first_of("\x1b\a"), std::string::npos) << list.out;
  LeaveByTheMenu(door);
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.ExitCode(), 0);
}

// Another user cannot reach the socket at all (the directory is the door's user's
// alone); needs root to act as someone else.
TEST_F(MonitorDoor, AnotherUserIsRefused) {
  if (geteuid() != 0 || getpwnam("nobody") == nullptr)
    GTEST_SKIP() << "acting as another user needs root and a nobody user";
  if (std::system("command -v setpriv > /dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
  DoorProcess door(Launch());
  ASSERT_TRUE(door.WaitFor(kMenuReady));
  std::string out =
      tmux_support::Run("setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                        MonitorCommand("-b " + board_id + " 1") + " 2>&1; echo code=$?");
  EXPECT_NE(out.find("node 1 is not running"), std::string::npos) << out;
  EXPECT_NE(out.find("code=1"), std::string::npos) << out;
  LeaveByTheMenu(door);
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.ExitCode(), 0);
}

// Monitors that never read, or die in the middle of a screen, cost the caller
// nothing: the same session sends the caller the same bytes as without them.
TEST_F(MonitorDoor, MisbehavingMonitorsLeaveTheCallersOutputAlone) {
  auto session = [&](bool monitors) {
    bbs.Write("PCEDOOR.DA1", door_info);
    DoorProcess door(Launch());
    EXPECT_TRUE(door.WaitFor(kMenuReady));
    std::vector<int> fds;
    if (monitors) {
      for (int i = 0; i < 3; ++i) {
        int fd = ConnectSoon();
        EXPECT_GE(fd, 0);
        std::string hello = Hello(wire::kModeWatch);
        EXPECT_EQ(write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
        fds.push_back(fd);
      }
      // One reads a little of its first screen and goes away.
      char part[100];
      EXPECT_GT(read(fds[0], part, sizeof part), 0);
      close(fds[0]);
      fds.erase(fds.begin());
    }
    // The greetings and back, thrice: screens of output while the others never read.
    for (int i = 0; i < 3; ++i) {
      door.Send("g");
      EXPECT_TRUE(door.WaitFor("pRESS aNY kEY tO cONTiNUE..."));
      door.Send(" ");
      EXPECT_TRUE(door.WaitFor(kMenuReady));
    }
    LeaveByTheMenu(door);
    EXPECT_TRUE(door.WaitExit());
    EXPECT_EQ(door.ExitCode(), 0);
    for (int fd : fds) close(fd);
    return door.Received();
  };
  const std::string plain = session(false);
  EXPECT_EQ(session(true), plain);
}

// The door's place comes from its user alone: with or without XDG_RUNTIME_DIR on
// either side, and with different ones, the monitor lists the node.
TEST_F(MonitorDoor, FoundWhateverRuntimeDirectoryEitherSideHas) {
  TempDir other;
  struct Case {
    std::string door, monitor;  // XDG_RUNTIME_DIR; empty: unset
  } cases[] = {{"", ""}, {"", other.path()}, {runtime.path(), ""}, {runtime.path(), other.path()}};
  for (const Case& c : cases) {
    SCOPED_TRACE("door " + c.door + ", monitor " + c.monitor);
    bbs.Write("PCEDOOR.DA1", door_info);
    DoorLaunch launch = Launch();
    launch.env.push_back("XDG_RUNTIME_DIR=" + c.door);
    DoorProcess door(launch);
    ASSERT_TRUE(door.WaitFor(kMenuReady)) << door.Stderr();
    ASSERT_TRUE(SocketSoon());
    std::string list = ListBoard(c.monitor);
    EXPECT_TRUE(Lists(list, 1)) << list;
    LeaveByTheMenu(door);
    ASSERT_TRUE(door.WaitExit());
    EXPECT_EQ(door.ExitCode(), 0);
  }
}

// The socket goes by the session's node, whatever gave it: -N for the PC-Express
// files, the drop file's own number, --node over either; the log says the same.
TEST_F(MonitorDoor, TheSocketIsNamedByTheSessionsNode) {
  using kit::session::DropFormat;
  struct Case {
    const char* what;
    DropFormat format;
    int file_node;  // the number the drop file carries
    std::vector<std::string> args;
    int node;
  } cases[] = {
      {"-N", DropFormat::PcExpress, 3, {"-N3"}, 3},
      {"--node over PC-Express", DropFormat::PcExpress, 1, {"-N1", "--node=42"}, 42},
      {"DOOR.SYS", DropFormat::DoorSys, 7, {}, 7},
      {"--node over DOOR.SYS", DropFormat::DoorSys, 7, {"--node=64"}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir files;
    tools::DemoCaller who = caller;
    who.node = c.file_node;
    for (const tools::DropFileImage& f : tools::MakeDropFiles(c.format, who))
      files.Write(f.name, f.bytes);
    DoorLaunch launch = Launch();
    launch.args = c.args;
    launch.args.push_back("--log=" + files.File("session.log"));
    if (c.format == DropFormat::PcExpress) {
      launch.env[0] = "PCEXPRESS=" + files.path();
    } else {
      launch.args.push_back("--dropfile=" + files.path());
    }
    DoorProcess door(launch);
    ASSERT_TRUE(door.WaitFor(kMenuReady)) << door.Stderr();
    const std::string path = SocketPath(geteuid(), c.node);
    ASSERT_TRUE(Soon([&] {
      struct stat st {};
      return lstat(path.c_str(), &st) == 0;
    })) << path;
    std::string list = ListBoard("");
    EXPECT_TRUE(Lists(list, c.node)) << list;
    LeaveByTheMenu(door);
    ASSERT_TRUE(door.WaitExit());
    EXPECT_EQ(door.ExitCode(), 0);
    const std::string log = files.Read("session.log");
    EXPECT_NE(log.find(" node " + std::to_string(c.node) + " start:"), std::string::npos) << log;
  }
}

// Any door on the kit is watched with no work of its author's: the hello example
// beside this door, on the same board and node, each listed with its name; the node
// alone is then ambiguous, and -d names the door to attach to.
TEST_F(MonitorDoor, EveryKitDoorListedWithItsNameAndAttachedByIt) {
  if (!tmux_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  DoorProcess qorreq(Launch());
  ASSERT_TRUE(qorreq.WaitFor(kMenuReady)) << qorreq.Stderr();
  DoorLaunch launch;
  launch.program = EXAMPLE_HELLO_PATH;
  launch.args = {"--caller=Ann Example", "--line=stdio", "--node=1"};
  launch.cwd = work.path();
  launch.env = {"XDG_RUNTIME_DIR=", "LC_ALL=C"};
  launch.line = LineKind::PtyStdio;
  DoorProcess hello(launch);
  ASSERT_TRUE(hello.WaitFor("Press any key")) << hello.Stderr();
  const std::string hello_socket =
      wire::NodeSocketPath(wire::SocketRoot(geteuid()), "hello", board_id, 1);
  auto exists = [](const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  };
  ASSERT_TRUE(SocketSoon());
  ASSERT_TRUE(Soon([&] { return exists(hello_socket); })) << hello_socket;

  const std::string list = ListBoard("");
  EXPECT_TRUE(Lists(list, 1)) << list;
  EXPECT_TRUE(Lists(list, 1, "hello", "Ann Example")) << list;
  const std::string only = tmux_support::Run(MonitorCommand("-d hello -b " + board_id, ""));
  EXPECT_TRUE(Lists(only, 1, "hello", "Ann Example")) << only;
  EXPECT_FALSE(Lists(only, 1)) << only;

  const std::string both =
      tmux_support::Run(MonitorCommand("-b " + board_id + " 1", "") + " 2>&1; echo code=$?");
  for (const char* door : {"hello", "qorreq"}) {
    EXPECT_NE(both.find("-d " + std::string(door) + " -b " + board_id), std::string::npos) << both;
  }
  EXPECT_NE(both.find("code=2"), std::string::npos) << both;

  {
    Tmux tmux(MonitorCommand("-d hello -b " + board_id + " 1"), 25);
    EXPECT_GE(tmux.WaitForLine("Hello, Ann Example!"), 0) << tmux_support::Shown(tmux.Capture());
    tmux.SendKeys("x");  // the sysop's key ends the door's wait
    ASSERT_TRUE(hello.WaitExit());
    EXPECT_EQ(hello.ExitCode(), 0) << hello.Stderr();
    EXPECT_GE(tmux.WaitForLine("Node 1 has ended."), 0) << tmux_support::Shown(tmux.Capture());
    ASSERT_TRUE(tmux.WaitForEnd());
  }
  EXPECT_FALSE(exists(hello_socket));
  EXPECT_TRUE(SocketExists()) << "the other door's node is still served";
  LeaveByTheMenu(qorreq);
  ASSERT_TRUE(qorreq.WaitExit());
  EXPECT_EQ(qorreq.ExitCode(), 0);
}

// Root's monitor finds and attaches to the door of another user (a BBS's service
// user); a third user's monitor sees nothing of it, while the door's own user's
// does. Needs root to be those users.
TEST_F(MonitorDoor, RootReachesEveryUsersDoorsOthersOnlyTheirOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  if (!tmux_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  if (std::system("command -v setpriv > /dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
  const uid_t service = 65534;
  for (const std::string& dir : {bbs.path(), work.path()}) {
    ASSERT_EQ(chown(dir.c_str(), service, service), 0);
  }
  for (const char* name : {"PCEDOOR.DA1", "EXPRESS.CF1"}) {
    ASSERT_EQ(chown(bbs.File(name).c_str(), service, service), 0);
  }
  DoorLaunch launch = Launch();
  launch.run_as = static_cast<int>(service);
  DoorProcess door(launch);
  ASSERT_TRUE(door.WaitFor(kMenuReady)) << door.Stderr();
  const std::string path = SocketPath(service, 1);
  ASSERT_TRUE(Soon([&] {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && st.st_uid == service;
  })) << path;

  std::string list = ListBoard("");
  EXPECT_TRUE(Lists(list, 1)) << list;
  {
    Tmux tmux(MonitorCommand("-b " + board_id + " 1"), 25);
    EXPECT_EQ(tmux.WaitForLine("Cmnd: [ ]"), 14) << tmux_support::Shown(tmux.Capture());
    tmux.SendKeys("C-]");
    EXPECT_GE(tmux.WaitForLine("Detached from node 1."), 0) << tmux_support::Shown(tmux.Capture());
    ASSERT_TRUE(tmux.WaitForEnd());
  }
  auto as_user = [&](uid_t uid, const std::string& args) {
    std::string id = std::to_string(uid);
    return tmux_support::Run("setpriv --reuid=" + id + " --regid=" + id + " --clear-groups " +
                             MonitorCommand(args, "") + " 2>&1; echo code=$?");
  };
  std::string own = as_user(service, "-b " + board_id);
  EXPECT_TRUE(Lists(own, 1)) << own;
  std::string third = as_user(service - 1, "-b " + board_id + " 1");
  EXPECT_NE(third.find("node 1 is not running"), std::string::npos) << third;
  EXPECT_NE(third.find("code=1"), std::string::npos) << third;

  LeaveByTheMenu(door);
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.ExitCode(), 0);
}

}  // namespace

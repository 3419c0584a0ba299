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
#include <string>
#include <vector>

#include "door/texts.h"
#include "kit/console/monitor_wire.h"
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
// console), its sockets under a runtime directory of the test's own.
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
    socket_path = runtime.path() + "/qorreq/" + board_id + "/node1.sock";
  }

  DoorLaunch Launch() const {
    DoorLaunch launch;
    launch.args = {"-N1"};
    launch.cwd = work.path();
    launch.env = {"PCEXPRESS=" + bbs.path(), "XDG_RUNTIME_DIR=" + runtime.path(), "LC_ALL=C"};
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

  // The monitor as the sysop runs it, in this test's runtime directory.
  std::string MonitorCommand(const std::string& args) const {
    return "env XDG_RUNTIME_DIR='" + runtime.path() + "' '" + QORREQ_MONITOR_PATH + "' " + args;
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
  ASSERT_EQ(stat((runtime.path() + "/qorreq/" + board_id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The listing names the caller and what the door shows at the cursor.
  std::string list = tmux_support::Run(MonitorCommand(""));
  EXPECT_NE(list.find(board_id), std::string::npos) << list;
  EXPECT_NE(list.find("DEMO CALLER"), std::string::npos) << list;
  EXPECT_NE(list.find("Cmnd: [ ]"), std::string::npos) << list;

  Tmux tmux(MonitorCommand("1"), 25);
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

}  // namespace

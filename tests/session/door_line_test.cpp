// The real door's start-up and exit under a BBS: drop files in a PCEXPRESS
// directory, the caller's line on a pty (or stdio, or a socket) held by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/base/records.h"
#include "tests/support/drop_bytes.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tools/drop_writer.h"

namespace {

using namespace testing_support;

class DoorLineTest : public ::testing::Test {
 protected:
  DoorLineTest() {
    caller.local_logon = false;
    caller.minutes = 60;
  }

  void WriteFiles(char node = '0', bool config = true) {
    door_info = tools::MakeDoorInfo(caller);
    bbs.Write(std::string("PCEDOOR.DA") + node, door_info);
    if (config) bbs.Write(std::string("EXPRESS.CF") + node, board_config);
  }

  DoorLaunch Launch(LineKind line = LineKind::PtyDevice, std::vector<std::string> args = {}) {
    DoorLaunch launch;
    launch.args = std::move(args);
    launch.cwd = work.path();
    launch.env = {"PCEXPRESS=" + bbs.path()};
    launch.line = line;
    return launch;
  }

  // Lets a remote session run to its end: the door either ends by itself after
  // the start-up, or shows its first screen and then loses the caller.
  static void EndRemoteSession(DoorProcess& door) {
    door.WaitForBytes(1);
    if (!door.Exited()) door.DropCarrier();
    ASSERT_TRUE(door.WaitExit());
    EXPECT_TRUE(door.ExitCode() == 0 || door.ExitCode() == 99) << door.ExitCode();
  }

  // Lets a local session run to its end: by itself, or ended as a lost carrier
  // when it waits for the sysop.
  static void EndLocalSession(DoorProcess& door) {
    if (!door.WaitExit(3000)) door.Signal(SIGTERM);
    ASSERT_TRUE(door.WaitExit());
    EXPECT_TRUE(door.ExitCode() == 0 || door.ExitCode() == 99) << door.ExitCode();
  }

  // The door information file as read, with the minutes left at the exit (the
  // test cannot know whether the clock's minute moved on meanwhile).
  void ExpectWrittenBack(const std::string& name) {
    std::string back = bbs.Read(name);
    uint16_t minutes = MinutesWord(back);
    EXPECT_TRUE(minutes == caller.minutes || minutes == caller.minutes - 1) << minutes;
    EXPECT_EQ(back, WithMinutes(door_info, minutes));
  }

  TempDir bbs;   // the PC-Express directory
  TempDir work;  // the door's working directory
  tools::DemoCaller caller;
  std::string door_info;
  std::string board_config = tools::MakeBoardConfig();
};

TEST_F(DoorLineTest, ARemoteSessionOpensTheLineAndHandsBothFilesBack) {
  WriteFiles();
  DoorLaunch launch = Launch();
  launch.cooked_line = true;
  DoorProcess door(launch);
  EndRemoteSession(door);
  ExpectWrittenBack("PCEDOOR.DA0");
  EXPECT_EQ(bbs.Read("EXPRESS.CF0"), board_config);
  EXPECT_EQ(door.Stdout().find("Error code"), std::string::npos) << "no start-up failure";

  // The line was put back as the BBS left it, and closing it kept the call up.
  if (door.ExitCode() == 0) {
    termios after{};
    ASSERT_EQ(tcgetattr(door.slave_fd(), &after), 0);
    const termios& before = door.initial_settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag & ~static_cast<tcflag_t>(HUPCL),
              before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);
  }
}

TEST_F(DoorLineTest, WithoutTheConfigurationFileTheSessionIsLocal) {
  WriteFiles('0', false);
  DoorProcess door(Launch());
  EndLocalSession(door);
  EXPECT_EQ(door.Received(), "") << "the line is never touched";
  ExpectWrittenBack("PCEDOOR.DA0");
  EXPECT_FALSE(bbs.Exists("EXPRESS.CF0"));
}

TEST_F(DoorLineTest, TheOtherLineFormsCarryARemoteSession) {
  for (LineKind kind : {LineKind::PtyStdio, LineKind::PipeStdio, LineKind::SocketFd}) {
    WriteFiles();
    DoorProcess door(Launch(kind));
    EndRemoteSession(door);
    ExpectWrittenBack("PCEDOOR.DA0");
    EXPECT_EQ(bbs.Read("EXPRESS.CF0"), board_config);
  }
}

// A hang-up signal while the door waits for the caller ends it as a lost carrier,
// with both files handed back.
TEST_F(DoorLineTest, SighupEndsTheSessionWithBothFilesBack) {
  WriteFiles();
  DoorProcess door(Launch());
  ASSERT_TRUE(door.WaitForBytes(1)) << "the door waits in its menu";
  door.Signal(SIGHUP);
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.ExitCode(), 99);
  ExpectWrittenBack("PCEDOOR.DA0");
  EXPECT_EQ(bbs.Read("EXPRESS.CF0"), board_config);
}

// Standard input closed by the BBS with the caller on stdio: the kit's own signal
// pipe once took descriptor 0 and the door read it as the line for ever. Now the
// input is /dev/null, a line without carrier: "No carrier..." and 99.
TEST_F(DoorLineTest, StdioWithAClosedInputIsALineWithoutCarrier) {
  WriteFiles();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(work.path().c_str()) != 0) _exit(120);
    setenv("PCEXPRESS", bbs.path().c_str(), 1);
    setenv("VUDUDA_COM1", "stdio", 1);
    setenv("QORREQ_LOG", "session.log", 1);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    close(0);
    const std::string door = DoorPath();
    execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
    _exit(121);
  }
  close(out[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string said = ReadBytes(out[0], 1 << 16);  // until the door has gone
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << said;
  EXPECT_EQ(WEXITSTATUS(status), 99) << said;
  // Standard error is the caller's line as well: the console line goes to the log.
  EXPECT_EQ(said.find("No carrier..."), std::string::npos) << said;
  EXPECT_NE(work.Read("session.log").find("console: No carrier..."), std::string::npos)
      << work.Read("session.log");
  ExpectWrittenBack("PCEDOOR.DA0");
}

// A line whose caller has already gone ends the door with "No carrier..." and 99.
// The caller's socket on standard input, output and error (inetd; systemd's
// Accept=yes): neither a report of the start-up, before the line is open or after,
// nor a console line of the session reaches the caller, whether --line names the
// line stdio or by a descriptor, or the COM port's variable does; with a log they
// are there, without one nowhere.
TEST_F(DoorLineTest, ConsoleLinesKeepOffTheCallersSocketOnEveryStandardDescriptor) {
  struct Case {
    std::vector<std::string> args;
    bool log;
    int code;
    std::vector<std::string> logged;  // console lines the log must hold
  } cases[] = {
      {{"--line=stdio"}, false, 99, {}},
      {{"--line=stdio"},
       true,
       99,
       {"gENERATiNG dATAFiLE...", "No carrier..., Exiting with error level 99."}},
      {{"--line=fd:0"}, true, 99, {"gENERATiNG dATAFiLE...", "No carrier..."}},
      {{"--line=fd:1"}, false, 99, {}},
      {{"-N12", "--line=stdio"}, true, 2, {"VUDUdA 2.67: Abnormal termination."}},
      {{"-N12", "--line=fd:1"}, true, 2, {"VUDUdA 2.67: Abnormal termination."}},
      // Without --line: VUDUDA_COM1=stdio names the line once the drop file is read.
      {{"-N0"}, true, 99, {"gENERATiNG dATAFiLE...", "No carrier..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + (c.log ? " with a log" : ""));
    TempDir logs;
    WriteFiles();
    unlink(work.File("QOR!REQ.DAT").c_str());
    DoorLaunch launch = Launch(LineKind::SocketStdio, c.args);
    if (c.log) launch.args.push_back("--log=" + logs.File("session.log"));
    DoorProcess door(launch);
    if (c.code == 99) {
      ASSERT_TRUE(door.WaitFor("Cmnd: ")) << door.Received();
      door.DropCarrier();
    }
    ASSERT_TRUE(door.WaitExit());
    EXPECT_EQ(door.ExitCode(), c.code) << door.Received();
    for (const char* text : {"gENERATiNG", "No carrier", "Abnormal", "Error code"}) {
      EXPECT_EQ(door.Received().find(text), std::string::npos) << text << door.Received();
    }
    if (!c.log) {
      EXPECT_TRUE(logs.List().empty());
      continue;
    }
    const std::string log = logs.Read("session.log");
    for (const std::string& line : c.logged) {
      EXPECT_NE(log.find("console: " + line), std::string::npos) << line << "\n" << log;
    }
  }
}

TEST_F(DoorLineTest, NoCarrierAtTheStartEndsWith99) {
  for (LineKind kind : {LineKind::PtyStdio, LineKind::PipeStdio, LineKind::SocketFd}) {
    WriteFiles();
    DoorLaunch launch = Launch(kind);
    launch.hung_up = true;
    DoorProcess door(launch);
    ASSERT_TRUE(door.WaitExit());
    EXPECT_EQ(door.ExitCode(), 99) << static_cast<int>(kind);
    if (kind == LineKind::SocketFd) {
      EXPECT_EQ(door.Stdout(), "\r\nNo carrier...\a\r\nError code: 99\r\n");
    } else {
      // With the caller on standard output, console lines go to standard error.
      EXPECT_NE(door.Stderr().find("No carrier...\a\r\nError code: 99\r\n"), std::string::npos)
          << static_cast<int>(kind);
      EXPECT_EQ(door.Received().find("No carrier"), std::string::npos) << static_cast<int>(kind);
    }
    ExpectWrittenBack("PCEDOOR.DA0");
  }
}

// A device that cannot be opened ends the door with the chosen driver's status
// modulo 256; a COM byte outside 1..8 opens nothing at all.
TEST_F(DoorLineTest, ALineThatCannotBeOpenedEndsWithTheDriversCode) {
  struct Case {
    int com_port;
    int comm_device;
    bool missing_device;
    int code;
    std::string reason;  // the sysop's line before the kit's report
  } cases[] = {
      {1, 0, true, 202, "COM1: " + work.File("no-such-tty") + ": No such file or directory"},
      {1, 3, true, 134, "COM1: " + work.File("no-such-tty") + ": No such file or directory"},
      {9, 0, false, 202, "The door information file names COM port 9; only COM1 to COM8 exist."},
      {0, 3, false, 134, "The door information file names COM port 0; only COM1 to COM8 exist."},
  };
  for (const Case& c : cases) {
    caller.com_port = c.com_port;
    caller.comm_device = c.comm_device;
    WriteFiles();
    DoorLaunch launch = Launch();
    if (c.missing_device) launch.env.push_back("VUDUDA_COM1=" + work.File("no-such-tty"));
    DoorProcess door(launch);  // VUDUDA_COM1 names a live pty all the same
    ASSERT_TRUE(door.WaitExit());
    EXPECT_EQ(door.ExitCode(), c.code) << c.com_port;
    EXPECT_EQ(door.Stdout(), c.reason + "\r\n\r\nFailed to open port...\a\r\nError code: " +
                                 std::to_string(c.code) + "\r\n");
    EXPECT_EQ(door.Received(), "");
    ExpectWrittenBack("PCEDOOR.DA0");
  }
}

// The node digit of -N names the files; a missing configuration file for that
// node leaves the session local.
TEST_F(DoorLineTest, TheNodeSwitchNamesTheFiles) {
  WriteFiles('1');
  {
    DoorProcess door(Launch(LineKind::PtyDevice, {"-N1"}));
    EndRemoteSession(door);
    ExpectWrittenBack("PCEDOOR.DA1");
    EXPECT_EQ(bbs.Read("EXPRESS.CF1"), board_config);
  }
  std::remove(bbs.File("EXPRESS.CF1").c_str());
  WriteFiles('1', false);
  DoorProcess door(Launch(LineKind::PtyDevice, {"-N1"}));
  EndLocalSession(door);
  EXPECT_EQ(door.Received(), "");
  ExpectWrittenBack("PCEDOOR.DA1");
}

// With -T the minutes word goes back as it was read; without it, minutes below 0
// go back as 0.
TEST_F(DoorLineTest, WithoutTimeLimitBothFilesGoBackUnchanged) {
  caller.minutes = -16;
  for (bool no_limit : {true, false}) {
    WriteFiles();
    std::vector<std::string> args;
    if (no_limit) args.push_back("-T");
    DoorProcess door(Launch(LineKind::PtyDevice, args));
    EndRemoteSession(door);
    EXPECT_EQ(bbs.Read("PCEDOOR.DA0"), no_limit ? door_info : WithMinutes(door_info, 0));
    EXPECT_EQ(bbs.Read("EXPRESS.CF0"), board_config);
  }
}

}  // namespace

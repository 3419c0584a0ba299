// A door server's sessions in process: the rlogin handshake naming the session, the
// calling BBS's secret, slow and malformed clients on the fake clock, the switches
// that do not go together, and the node pool's locks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/serial/rlogin.h"
#include "kit/session/command_line_session.h"
#include "kit/session/door_server.h"
#include "kit/session/dropfiles.h"
#include "kit/session/node_pool.h"
#include "kit/session/session.h"
#include "tests/support/command_line.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"

namespace {

using namespace kit::base;
using namespace kit::session;
using namespace std::string_literals;

using testing_support::CommandLine;

constexpr const char* kPassword = "Door-Party-Pw";

class DoorServerTest : public ::testing::Test {
 protected:
  // Starts an rlogin session on the fake line with extra switches; body runs once
  // the session has started. Returns the exit code.
  int Start(std::vector<std::string> extra, const std::function<void()>& body = {}) {
    std::vector<std::string> args = {"--rlogin", "--line=fake", "--log=" + dir.File("s.log")};
    args.insert(args.end(), extra.begin(), extra.end());
    CommandLine line(args);
    return kit.Run([&] {
      StartDoorSession();
      started = true;
      if (body) body();
    });
  }
  std::string Secret(const std::string& text, mode_t mode = 0600) {
    dir.Write("secret", text);
    chmod(dir.File("secret").c_str(), mode);
    return "--rlogin-secret=" + dir.File("secret");
  }
  // Whether the password appears in anything the session wrote.
  bool PasswordShown() {
    for (const std::string& out : {kit.line.output, kit.console.plain, dir.Read("s.log")}) {
      if (out.find(kPassword) != std::string::npos) return true;
    }
    return false;
  }

  testing_support::KitFixture kit;
  testing_support::TempDir dir;
  bool started = false;
};

TEST_F(DoorServerTest, TheHandshakesCallerIsTheSessions) {
  kit.line.input = "\0"s + kPassword + "\0Annie\0ansi-bbs/38400\0"s;
  EXPECT_EQ(Start({"--minutes=20"},
                  [] {
                    EXPECT_EQ(DoorInfo.Get(di::UserName), "Annie");
                    EXPECT_EQ(Session.TimeAllowedMins, 20);
                    EXPECT_FALSE(Session.LocalMode);
                    EXPECT_EQ(DropFileInUse(), "none (--rlogin)");
                  }),
            0);
  EXPECT_TRUE(started);
  EXPECT_EQ(kit.line.output.substr(0, 1), "\0"s);
  std::string log = dir.Read("s.log");
  EXPECT_NE(log.find("start: caller \"Annie\", line fake rlogin, drop file none (--rlogin), "
                     "terminal \"ansi-bbs/38400\""),
            std::string::npos)
      << log;
  EXPECT_FALSE(PasswordShown());
}

TEST_F(DoorServerTest, TheFirstNameMayBeTheCallers) {
  kit.line.input = "\0Annie\0"s + kPassword + "\0vt100/9600\0"s;
  EXPECT_EQ(Start({"--rlogin=FIRST"}, [] { EXPECT_EQ(DoorInfo.Get(di::UserName), "Annie"); }), 0);
  EXPECT_TRUE(started);
  EXPECT_FALSE(PasswordShown());
}

// The handshake's bound is rlogin's; the session's name keeps the kit's 30.
TEST_F(DoorServerTest, ALongNameIsCutToTheKitsRoom) {
  kit.line.input = "\0pw\0"s + std::string(32, 'n') + "\0ansi\0"s;
  EXPECT_EQ(Start({}, [] { EXPECT_EQ(DoorInfo.Get(di::UserName), std::string(30, 'n')); }), 0);
  EXPECT_TRUE(started);
}

TEST_F(DoorServerTest, TheSecretAdmitsOrRefusesTheCallingBbs) {
  struct Case {
    std::string file, other;
    bool admitted;
  } cases[] = {
      {kPassword + "\n"s, kPassword, true}, {kPassword + "\r\nsecond line\n"s, kPassword, true},
      {kPassword, kPassword, true},         {kPassword + "\n"s, "wrong", false},
      {kPassword + "\n"s, "", false},       {kPassword + "\n"s, kPassword + "x"s, false},
  };
  for (const Case& c : cases) {
    kit.line = {};
    started = false;
    unlink(dir.File("s.log").c_str());
    kit.line.input = "\0"s + c.other + "\0Annie\0ansi\0"s;
    int code = Start({Secret(c.file)});
    EXPECT_EQ(started, c.admitted) << c.other;
    EXPECT_EQ(code, c.admitted ? 0 : kRloginRefusedCode);
    std::string log = dir.Read("s.log");
    if (!c.admitted) {
      EXPECT_EQ(kit.line.output, "\0This door server does not know your BBS.\r\n"s);
      EXPECT_NE(log.find("end: refused: rlogin caller \"Annie\": the other name is not the "
                         "secret, exit code 6"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("start:"), std::string::npos);
    }
    EXPECT_FALSE(PasswordShown()) << c.other;
    ResetKit();
  }
}

// Each handshake that cannot start a session ends the connection before anything is
// sent, and the log says why.
TEST_F(DoorServerTest, BadHandshakesEndTheConnection) {
  struct Case {
    std::string input;
    const char* why;
  } cases[] = {
      {"Annie\0"s, "rlogin handshake malformed"},
      {"\0pw\0\0ansi\0"s, "rlogin handshake malformed"},
      {"\0"s + std::string(33, 'x') + "\0Annie\0ansi\0"s, "rlogin handshake over its bounds"},
      {"\0pw\0Annie\0"s + std::string(65, 't') + "\0"s, "rlogin handshake over its bounds"},
      {"\0pw\0Annie\0ansi"s, "rlogin handshake not complete in 10 s"},
  };
  for (const Case& c : cases) {
    kit.line = {};
    started = false;
    unlink(dir.File("s.log").c_str());
    kit.line.input = c.input;
    EXPECT_EQ(Start({}), kRloginRefusedCode) << c.why;
    EXPECT_FALSE(started);
    EXPECT_EQ(kit.line.output, "");
    EXPECT_NE(dir.Read("s.log").find("end: refused: "s + c.why), std::string::npos)
        << dir.Read("s.log");
    ResetKit();
  }
}

// A client that sends a byte a second finishes within the bound; one that stops
// before the end is refused when the bound has passed, on the kit's clock.
TEST_F(DoorServerTest, ASlowClientHasTenSeconds) {
  for (bool complete : {true, false}) {
    std::string handshake = complete ? "\0pw\0Ann\0a\0"s : "\0pw\0Ann\0an"s;
    kit.line = {};
    started = false;
    size_t sent = 0;
    long next_ms = 0;
    kit.clock.waited_ms = 0;
    kit.clock.on_wait = [&](long waited) {
      while (sent < handshake.size() && waited >= next_ms) {
        kit.line.input += handshake[sent++];
        next_ms += 900;
      }
    };
    int code = Start({});
    kit.clock.on_wait = nullptr;
    EXPECT_EQ(started, complete);
    EXPECT_EQ(code, complete ? 0 : kRloginRefusedCode);
    ResetKit();
  }
}

TEST_F(DoorServerTest, SwitchesThatDoNotGoTogether) {
  struct Case {
    std::vector<std::string> args;
    const char* detail;
  } cases[] = {
      {{"--rlogin", "--caller=Ann", "--line=x"}, "--rlogin with --caller: give one of them"},
      {{"--rlogin", "--dropfile=/tmp", "--line=x"}, "--rlogin with --dropfile: give one of them"},
      {{"--rlogin", "--telnet", "--line=x"}, "--rlogin with --telnet: give one of them"},
      {{"--rlogin"}, "--rlogin needs --line=DEVICE"},
      {{"--rlogin=third", "--line=x"}, "--rlogin: first or second"},
      {{"--rlogin", "--line=x", "-L"}, "--rlogin with -L: give one of them"},
      {{"--caller=Ann", "--rlogin-secret=/nonexistent"}, "--rlogin-secret: /nonexistent: No such"},
      {{"--nodes=0"}, "--nodes: a number from 1 to 255"},
      {{"--nodes=256"}, "--nodes: a number from 1 to 255"},
  };
  for (const Case& c : cases) {
    CommandLine line(c.args);
    kit.console.plain.clear();
    EXPECT_EQ(kit.Run([] { StartDoorSession(); }), 1) << c.detail;
    EXPECT_NE(kit.console.plain.find(c.detail), std::string::npos) << kit.console.plain;
    ResetKit();
  }
}

// A secret that others may read is no secret: the door will not start with it. The
// value itself is never part of a report.
TEST_F(DoorServerTest, TheSecretFileMustBeTheSysopsOwn) {
  struct Case {
    std::string text;
    mode_t mode;
    const char* detail;
  } cases[] = {
      {kPassword + "\n"s, 0644, "other users can read or write it"},
      {kPassword + "\n"s, 0602, "other users can read or write it"},
      {"\n"s + kPassword, 0600, "the first line is empty"},
  };
  for (const Case& c : cases) {
    std::string secret = Secret(c.text, c.mode);
    CommandLine line({"--rlogin", "--line=x", secret});
    kit.console.plain.clear();
    EXPECT_EQ(kit.Run([] { StartDoorSession(); }), 1) << c.detail;
    EXPECT_NE(kit.console.plain.find(c.detail), std::string::npos) << kit.console.plain;
    EXPECT_EQ(kit.console.plain.find(kPassword), std::string::npos);
    ResetKit();
  }
  std::string secret = Secret(kPassword, 0640);  // the sysop's group may read it
  kit.line.input = "\0"s + kPassword + "\0Annie\0ansi\0"s;
  EXPECT_EQ(Start({secret}), 0);
  EXPECT_TRUE(started);
}

class NodePoolTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  std::string board = dir.File("board");
};

// Each taker holds the lowest node free when it asked; one given back is the next
// one taken; a full pool gives 0.
TEST_F(NodePoolTest, TwentyTakersGetTwentyNodes) {
  std::string problem;
  std::vector<int> fds(20, -1);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(TakeFreeNode(dir.path(), board, 20, fds[i], problem), i + 1);
  int extra = -1;
  EXPECT_EQ(TakeFreeNode(dir.path(), board, 20, extra, problem), 0);
  close(fds[6]);
  EXPECT_EQ(TakeFreeNode(dir.path(), board, 20, fds[6], problem), 7);
  for (int fd : fds) close(fd);
  struct stat st {};
  ASSERT_EQ(stat(board.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A door killed outright gives its node back with its descriptor.
TEST_F(NodePoolTest, AKilledHoldersNodeIsFreeAtOnce) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    std::string problem;
    int fd = -1;
    char node = static_cast<char>(TakeFreeNode(dir.path(), board, 4, fd, problem));
    (void)!write(ready[1], &node, 1);
    pause();
    _exit(0);
  }
  char node = 0;
  ASSERT_EQ(read(ready[0], &node, 1), 1);
  EXPECT_EQ(node, 1);
  std::string problem;
  int fd = -1;
  EXPECT_EQ(TakeFreeNode(dir.path(), board, 4, fd, problem), 2);
  close(fd);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(TakeFreeNode(dir.path(), board, 4, fd, problem), 1);
  close(fd);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(NodePoolTest, ABoardDirectoryThatIsNotPrivateIsNamed) {
  ASSERT_EQ(mkdir(board.c_str(), 0755), 0);
  std::string problem;
  int fd = -1;
  EXPECT_EQ(TakeFreeNode(dir.path(), board, 4, fd, problem), -1);
  EXPECT_NE(problem.find("not a directory private to this user"), std::string::npos) << problem;
}

}  // namespace

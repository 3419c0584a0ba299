// The node monitor's server in process: its wire, the typing monitor's keys mixed
// into the keyboard, garbage, a monitor that never reads, and a peer of another user.
#include "kit/console/monitor.h"

#include <grp.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/console/monitor_wire.h"
#include "kit/console/screen.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"

namespace {

namespace wire = kit::console::wire;
using kit::console::MonitorConsole;
using kit::console::TextScreen;
using testing_support::FakeConsole;
using testing_support::TempDir;

// One round of the door's wait: the server's descriptors polled for up to ms.
void Serve(MonitorConsole& server, int ms = 10) {
  pollfd fds[kit::console::Console::kMaxPollFds];
  int n = server.AddPollFds(fds, kit::console::Console::kMaxPollFds);
  poll(fds, static_cast<nfds_t>(n), ms);
  server.TakePollEvents(fds, n);
}

int Connect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Message(uint8_t type, std::string body) {
  std::string out;
  wire::AppendMessage(out, type, body);
  return out;
}
std::string Hello(uint8_t mode) {
  return Message(wire::kHello, {static_cast<char>(wire::kVersion), static_cast<char>(mode)});
}
std::string Key(uint8_t ch, uint8_t scan, uint8_t shift) {
  return Message(wire::kKey,
                 {static_cast<char>(ch), static_cast<char>(scan), static_cast<char>(shift)});
}

class MonitorServer : public ::testing::Test {
 protected:
  MonitorServer() : server(inner, dir.path(), dir.File("run/node1.sock"), 1) {
    kit::console::Screen().Reset();
    std::string problem;
    EXPECT_TRUE(server.Listen(problem)) << problem;
  }
  ~MonitorServer() override { kit::console::Screen().Reset(); }

  // A monitor connected and greeted, seen by the server.
  int Attach(uint8_t mode) {
    int fd = Connect(server.Path());
    EXPECT_GE(fd, 0);
    Send(fd, Hello(mode));
    return fd;
  }
  void Send(int fd, const std::string& bytes) {
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    for (int i = 0; i < 3; ++i) Serve(server, 5);
  }
  // Everything the server has sent fd so far (serving it meanwhile); eof set when
  // the server closed it.
  std::string Drain(int fd, bool& eof) {
    std::string got;
    eof = false;
    for (int idle = 0; idle < 5;) {
      Serve(server, 5);
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        idle = 0;
      } else if (n == 0) {
        eof = true;
        break;
      } else {
        ++idle;
      }
    }
    return got;
  }
  // The last whole screen message in bytes, parsed.
  static bool LastScreen(const std::string& bytes, TextScreen& screen, wire::Facts& facts) {
    size_t pos = 0, last = std::string::npos;
    while (pos + 2 <= bytes.size()) {
      size_t len = static_cast<uint8_t>(bytes[pos]) | (static_cast<uint8_t>(bytes[pos + 1]) << 8);
      if (pos + 2 + len > bytes.size()) break;
      if (bytes[pos + 2] == wire::kScreen) last = pos;
      pos += 2 + len;
    }
    if (last == std::string::npos) return false;
    size_t len = static_cast<uint8_t>(bytes[last]) | (static_cast<uint8_t>(bytes[last + 1]) << 8);
    return wire::ParseScreen(std::string_view(bytes).substr(last + 3, len - 1), screen, facts);
  }

  TempDir dir;
  FakeConsole inner;
  MonitorConsole server;
};

TEST(MonitorWire, ScreenAndFactsRoundTrip) {
  TextScreen sent;
  sent.At(1, 1) = {'Q', 0x1F};
  sent.At(80, 25) = {0xDB, 0x8E};
  sent.SetWindow(3, 25);
  sent.MoveTo(31, 13);
  sent.cursor_shape = 'B';
  wire::Facts facts;
  facts.node = 7;
  facts.minutes_left = -3;
  facts.idle_seconds = 500;
  facts.caller = "DEMO CALLER";
  facts.doing = "Cmnd: [ ]";
  std::string body;
  wire::AppendScreen(body, sent);
  wire::AppendFacts(body, facts);

  TextScreen got;
  got.dirty = 0;
  wire::Facts back;
  ASSERT_TRUE(wire::ParseScreen(body, got, back));
  EXPECT_EQ(got.At(1, 1).ch, 'Q');
  EXPECT_EQ(got.At(1, 1).attr, 0x1F);
  EXPECT_EQ(got.At(80, 25).ch, 0xDB);
  EXPECT_EQ(got.At(80, 25).attr, 0x8E);
  EXPECT_EQ(got.dirty, 1u | 1u << 24) << "only the rows that changed";
  EXPECT_EQ(got.Col(), 31);
  EXPECT_EQ(got.ScreenRow(), 15);
  EXPECT_EQ(got.cursor_shape, 'B');
  EXPECT_EQ(back.node, 7);
  EXPECT_EQ(back.minutes_left, -3);
  EXPECT_EQ(back.idle_seconds, 500);
  EXPECT_EQ(back.caller, "DEMO CALLER");
  EXPECT_EQ(back.doing, "Cmnd: [ ]");

  // Malformed bodies are refused whole.
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"short", body.substr(0, 100)},
      {"no facts", body.substr(0, 3 + wire::kCellBytes)},
      {"cut text", body.substr(0, body.size() - 1)},
      {"cursor off the screen", std::string(1, '\x51') + body.substr(1)},
      {"another version",
       body.substr(0, 3 + wire::kCellBytes) + '\x09' + body.substr(4 + wire::kCellBytes)},
      {"trailing bytes", body + "x"},
  };
  for (const Case& c : cases) {
    TextScreen s;
    wire::Facts f;
    EXPECT_FALSE(wire::ParseScreen(c.body, s, f)) << c.what;
  }
}

TEST(MonitorWire, BoardIdsKeepBoardsApart) {
  EXPECT_NE(wire::BoardId("/srv/bbs/one/wishes"), wire::BoardId("/srv/bbs/two/wishes"));
  EXPECT_EQ(wire::BoardId("/srv/bbs/one/wishes").rfind("wishes-", 0), 0u);
  EXPECT_EQ(wire::BoardId("/srv/a b/../x").find('/'), std::string::npos);
  EXPECT_EQ(wire::BoardId("/").rfind("board", 0), 0u);
}

// A directory at path with its owner and mode; a symbolic link to target instead
// when target is given.
void MakePlace(const std::string& path, uid_t owner, mode_t mode, const std::string& target = "") {
  if (!target.empty()) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    return;
  }
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
}

// The door's place comes from its uid alone: the login manager's run-time directory
// when it is the user's own, else the one in the temporary directory.
TEST(MonitorPlaces, TheDoorsRootFollowsTheUsersRunTimeDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "directories of other owners need root";
  const uid_t u = 65534;
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool link;
    bool run_user;  // the run-time directory is the place
  } cases[] = {
      {"private to the user", u, 0700, false, true},
      {"open to others", u, 0755, false, false},
      {"someone else's", 0, 0700, false, false},
      {"a symbolic link", u, 0700, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    wire::SocketBases bases{dir.File("run"), dir.File("tmp")};
    ASSERT_EQ(mkdir(bases.run_user.c_str(), 0755), 0);
    const std::string run = bases.run_user + "/65534";
    if (c.link) {
      MakePlace(dir.File("real"), c.owner, c.mode);
      MakePlace(run, c.owner, c.mode, dir.File("real"));
    } else {
      MakePlace(run, c.owner, c.mode);
    }
    EXPECT_EQ(wire::SocketRoot(u, bases),
              c.run_user ? run + "/vududa" : bases.tmp + "/vududa-65534");
  }
  TempDir none;
  EXPECT_EQ(wire::SocketRoot(u, {none.File("run"), none.File("tmp")}),
            none.File("tmp") + "/vududa-65534")
      << "no run-time directory at all";
}

// A monitor searches its own user's two places; root's, every user's. A place is
// trusted only when it is private to the user its name gives.
TEST(MonitorPlaces, AMonitorSearchesOnlyPlacesPrivateToTheirUser) {
  if (geteuid() != 0) GTEST_SKIP() << "directories of other owners need root";
  TempDir dir;
  wire::SocketBases bases{dir.File("run"), dir.File("tmp")};
  ASSERT_EQ(mkdir(bases.run_user.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(bases.tmp.c_str(), 01777), 0);
  const std::string r = bases.run_user, t = bases.tmp;
  MakePlace(r + "/0", 0, 0700);
  MakePlace(r + "/0/vududa", 0, 0700);
  MakePlace(t + "/vududa-0", 0, 0700);
  MakePlace(r + "/65534", 65534, 0700);
  MakePlace(r + "/65534/vududa", 65534, 0700);
  MakePlace(t + "/vududa-65534", 65534, 0700);
  MakePlace(t + "/vududa-65533", 65534, 0700);  // planted by another user
  MakePlace(r + "/65532", 65532, 0700);
  MakePlace(r + "/65532/vududa", 65532, 0750);                       // open to the group
  MakePlace(t + "/vududa-65531", 65531, 0700, t + "/vududa-65534");  // a link
  MakePlace(t + "/vududa-065534", 65534, 0700);                      // not as the door names it
  MakePlace(t + "/vududa-x", 0, 0700);

  auto dirs = [&](uid_t uid, bool every_user) {
    std::vector<std::string> out;
    for (const wire::SocketPlace& p : wire::SocketPlaces(uid, every_user, bases)) {
      out.push_back(p.dir + " " + std::to_string(p.uid));
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(dirs(65534, false), (V{r + "/65534/vududa 65534", t + "/vududa-65534 65534"}));
  EXPECT_EQ(dirs(65533, false), V{});
  EXPECT_EQ(dirs(0, true), (V{r + "/0/vududa 0", t + "/vududa-0 0", r + "/65534/vududa 65534",
                              t + "/vududa-65534 65534"}));
}

// A door makes the root, its own directory and the board's, each private; a level
// that exists open to others, or a directory outside the root, is refused.
TEST(MonitorPlaces, TheDoorMakesEachLevelBelowTheRootPrivate) {
  struct Case {
    const char* what;
    const char* open_level;  // made beforehand with mode 0755; empty: none
    const char* dir;         // below the test's directory; the root is "root"
    bool ok;
  } cases[] = {
      {"all made", "", "root/door/board", true},
      {"the root alone", "", "root", true},
      {"the root open to others", "root", "root/door/board", false},
      {"the door's open to others", "root/door", "root/door/board", false},
      {"outside the root", "", "rootless/door", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (*c.open_level != '\0') {
      ASSERT_EQ(mkdir(dir.File("root").c_str(), 0700), 0);
      if (std::string(c.open_level) != "root") {
        ASSERT_EQ(mkdir(dir.File(c.open_level).c_str(), 0700), 0);
      }
      ASSERT_EQ(chmod(dir.File(c.open_level).c_str(), 0755), 0);
    }
    std::string problem;
    EXPECT_EQ(wire::MakePrivateDirectories(dir.File("root"), dir.File(c.dir), problem), c.ok)
        << problem;
    if (c.ok) {
      for (std::string level = dir.File(c.dir); level != dir.path();
           level = level.substr(0, level.rfind('/'))) {
        EXPECT_TRUE(wire::IsPrivateDirectory(level, geteuid())) << level;
      }
    } else {
      EXPECT_FALSE(problem.empty());
    }
  }
}

// The first monitor to ask may type; its keys, extended ones with their shift
// flags, come out of the keyboard before the local ones; a watcher's go nowhere.
TEST_F(MonitorServer, TheTypingMonitorsKeysAreLocalKeys) {
  int typist = Attach(wire::kModeType);
  int watcher = Attach(wire::kModeType);
  TextScreen screen;
  wire::Facts facts;
  bool eof;
  ASSERT_TRUE(LastScreen(Drain(typist, eof), screen, facts));
  EXPECT_TRUE(facts.may_type);
  ASSERT_TRUE(LastScreen(Drain(watcher, eof), screen, facts));
  EXPECT_FALSE(facts.may_type) << "one monitor types, the others watch";

  inner.PushKey('a');
  Send(watcher, Key('y', 0, 0));
  Send(typist, Key(0, 0x48, 0x02) + Key('x', 0, 0));
  ASSERT_TRUE(server.KeyWaiting());
  EXPECT_EQ(server.ReadKeyByte(), 0);
  EXPECT_EQ(server.ShiftFlags(), 0x02);
  EXPECT_EQ(server.ReadKeyByte(), 0x48);
  EXPECT_EQ(server.ReadKeyByte(), 'x');
  EXPECT_EQ(server.ShiftFlags(), 0);
  EXPECT_EQ(server.ReadKeyByte(), 'a');
  EXPECT_FALSE(server.KeyWaiting());

  Send(typist, Key('z', 0, 0));
  server.DiscardKeys();
  EXPECT_FALSE(server.KeyWaiting()) << "type-ahead is thrown away like the local one";
  close(typist);
  close(watcher);
}

// Whatever a monitor sends that is not a message drops that monitor alone.
TEST_F(MonitorServer, GarbageDropsOnlyThatMonitor) {
  int good = Attach(wire::kModeWatch);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty message", std::string("\0\0", 2)},
      {"too long", std::string("\x40\x00", 2) + std::string(64, 'K')},
      {"unknown type", Message('Z', "abc")},
      {"key before hello", Key('a', 0, 0)},
      {"another version", Message(wire::kHello, {'\x7F', 'W'})},
      {"unknown mode", Message(wire::kHello, {static_cast<char>(wire::kVersion), 'X'})},
      {"second hello", Hello(wire::kModeWatch) + Hello(wire::kModeWatch)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Connect(server.Path());
    ASSERT_GE(fd, 0);
    Send(fd, c.bytes);
    bool eof;
    Drain(fd, eof);
    EXPECT_TRUE(eof);
    close(fd);
  }
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_FALSE(server.KeyWaiting());
  close(good);
}

// A monitor that never reads never holds the door up: its socket fills, then it
// gets the screen as it stands once it reads again, not every change in between.
TEST_F(MonitorServer, AMonitorThatNeverReadsGetsWholeScreensNotABacklog) {
  int slow = Attach(wire::kModeWatch);
  TextScreen& s = kit::console::Screen();
  constexpr int kChanges = 3000;
  for (int i = 1; i <= kChanges; ++i) {
    std::string n = std::to_string(i);
    for (size_t k = 0; k < n.size(); ++k)
      s.At(static_cast<int>(1 + k), 5) = {static_cast<uint8_t>(n[k]), 7};
    server.ScreenChanged();
    server.Flush();  // a wait after each change: every one would be a snapshot
  }
  bool eof;
  std::string got = Drain(slow, eof);
  EXPECT_FALSE(eof);
  EXPECT_LT(got.size(), static_cast<size_t>(kChanges) * wire::kCellBytes / 4) << "no backlog";
  TextScreen shown;
  wire::Facts facts;
  ASSERT_TRUE(LastScreen(got, shown, facts));
  EXPECT_EQ(shown.At(1, 5).ch, '3');
  EXPECT_EQ(shown.At(4, 5).ch, '0') << "the last screen, whole";
  close(slow);
}

// The peer's user is checked: one of another user is closed at once. The socket is
// opened up for the check, so that only the server's own test remains.
TEST_F(MonitorServer, APeerOfAnotherUserIsRefused) {
  passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a nobody user";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.File("run").c_str(), 0755), 0);
  ASSERT_EQ(chmod(server.Path().c_str(), 0666), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
      _exit(3);
    int fd = Connect(server.Path());
    if (fd < 0) _exit(4);
    std::string hello = Hello(wire::kModeType);
    // The server may have closed it already: no SIGPIPE.
    [[maybe_unused]] ssize_t w = send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char c;
    int ready = 0;
    for (int i = 0; i < 200 && (ready = poll(&p, 1, 50)) == 0; ++i) {
    }
    if (ready == 0) _exit(6);  // never closed
    // Closed without a word: an end of file, or a reset when the server closed with
    // our hello still unread.
    ssize_t n = read(fd, &c, 1);
    _exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 5);
  }
  int status = 0;
  for (int i = 0; i < 2000 && waitpid(pid, &status, WNOHANG) == 0; ++i) Serve(server, 5);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(server.Connections(), 0);

  int mine = Attach(wire::kModeWatch);
  EXPECT_EQ(server.Connections(), 1) << "the door's own user is let in";
  close(mine);
}

}  // namespace

// Another local user holding a lock on a file every node locks (the session log, the
// data file): the files the door made are closed to that user, the BBS's SIGHUP and
// SIGTERM end a door waiting for the lock at once, and a wait that reaches its bound
// lets the session go on.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door/texts.h"
#include "tests/door/board_files.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace {

using testing_support::DoorLaunch;
using testing_support::DoorProcess;
using testing_support::TempDir;

const std::string kMenuReady = "\x1b[13;31H\x1b[0;36m";
constexpr uid_t kNobody = 65534;

// A process of another user (nobody) that holds a read lock on path until it is
// killed. It opens the file while still root, then drops to nobody and takes the
// lock there; it also tries to open the file as nobody, which a file the door
// created must refuse.
class OtherUsersLock {
 public:
  explicit OtherUsersLock(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || DropGroups() != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        _exit(1);
      }
      struct flock lk {};
      lk.l_type = F_RDLCK;
      if (fcntl(fd, F_OFD_SETLK, &lk) != 0) _exit(2);
      char opened = open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 'y' : 'n';
      [[maybe_unused]] ssize_t w = write(ready[1], &opened, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char opened = 0;
    if (pid_ > 0 && read(ready[0], &opened, 1) == 1) {
      holding_ = true;
      opened_by_nobody_ = opened == 'y';
    }
    close(ready[0]);
  }
  ~OtherUsersLock() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool holding() const { return holding_; }
  bool opened_by_nobody() const { return opened_by_nobody_; }

 private:
  // Leaves root's supplementary groups behind with root.
  static int DropGroups() { return setgroups(0, nullptr); }
  pid_t pid_ = -1;
  bool holding_ = false;
  bool opened_by_nobody_ = false;
};

// Waits until the kernel lists a process blocked on a lock of path (/proc/locks
// marks a waiter with "->"); false after a generous timeout.
bool WaitForLockWaiter(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (int i = 0; i < 2000; ++i) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The modification time of a file, in seconds.
time_t ModifiedAt(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// The caller fills the add form through to the saving display.
bool AddRequest(DoorProcess& door) {
  door.Send("a");
  if (!door.WaitFor(std::string(23, '\xFA'))) return false;
  door.Send("Ann\r");
  if (!door.WaitFor(std::string(26, '\xFA'))) return false;
  door.Send("Games\r");
  for (int i = 0; i < 5; ++i) {
    if (!door.WaitFor(std::string(73, '\xFA'))) return false;
    door.Send("x\r");
  }
  return door.WaitFor("Saving to datafile");
}

class LockWait : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    door_test::InstallBackground(board);
    door_test::WriteDropFiles(node.path(), false);
  }

  // A door on node 1 logging to the board's log, the clock sixty times as fast
  // with fast.
  std::unique_ptr<DoorProcess> Start(bool fast = false) {
    DoorLaunch launch;
    std::vector<std::string> args = {"-N1", "--log=" + Log()};
    if (fast) {
      launch.program = QOR_FAKETIME_PATH;
      launch.args = {"-f", "+0 x60", testing_support::DoorPath()};
    }
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.cwd = board.path();
    launch.env = {"PCEXPRESS=" + node.path(), "LC_ALL=C", "QORREQ_LOG="};
    return std::make_unique<DoorProcess>(launch);
  }

  // One whole session, so that the door creates the log and the data file.
  void RunOnce() {
    auto door = Start();
    ASSERT_TRUE(door->WaitFor(kMenuReady)) << door->Stdout();
    door->Send("q");
    ASSERT_TRUE(door->WaitExit());
  }

  // The drop file's time set back, so that its write-back shows.
  void AgeDropFile() {
    const timespec old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, DropFile().c_str(), old, 0), 0);
  }

  std::string Log() const { return board.File("sessions.log"); }
  std::string DataFile() const { return board.File("QOR!REQ.DAT"); }
  std::string DropFile() const { return node.File("PCEDOOR.DA1"); }

  // The names of the kept requests' files beside the data file.
  std::vector<std::string> Kept() const {
    std::vector<std::string> kept;
    for (const std::string& name : board.List()) {
      if (name.rfind("QOR!REQ.DAT.kept-", 0) == 0) kept.push_back(name);
    }
    return kept;
  }

  TempDir board, node;
};

// The lock held on the log (every door waits there before its menu) or on the data
// file (the caller's save waits there): each signal ends the waiting door at once
// with the lost carrier's code, the drop file written back; a request typed is kept.
TEST_F(LockWait, SignalsEndTheWaitAtOnce) {
  struct Case {
    const char* what;
    bool on_log;  // else on the data file
    int sig;
  } cases[] = {
      {"log, SIGHUP", true, SIGHUP},
      {"log, SIGTERM", true, SIGTERM},
      {"data file, SIGHUP", false, SIGHUP},
      {"data file, SIGTERM", false, SIGTERM},
  };
  RunOnce();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AgeDropFile();
    const std::string locked = c.on_log ? Log() : DataFile();
    std::unique_ptr<DoorProcess> door;
    std::unique_ptr<OtherUsersLock> other;
    if (c.on_log) {
      other = std::make_unique<OtherUsersLock>(locked);
      ASSERT_TRUE(other->holding());
      door = Start();
    } else {
      door = Start();
      ASSERT_TRUE(door->WaitFor(kMenuReady)) << door->Stdout();
      other = std::make_unique<OtherUsersLock>(locked);
      ASSERT_TRUE(other->holding());
      ASSERT_TRUE(AddRequest(*door)) << door->Received();
    }
    EXPECT_FALSE(other->opened_by_nobody()) << "the door's file is open to other users";
    ASSERT_TRUE(WaitForLockWaiter(locked));
    door->Signal(c.sig);
    ASSERT_TRUE(door->WaitExit(10000));
    EXPECT_EQ(door->ExitCode(), 99) << door->Stdout();
    EXPECT_GT(ModifiedAt(DropFile()), 1000000) << "the drop file was not written back";
    if (!c.on_log) {
      ASSERT_EQ(Kept().size(), 1u);
      EXPECT_EQ(board.Read(Kept()[0]).substr(0, 12), "Ann\r\nGames\r\n");
      const std::string log = board.Read("sessions.log");
      EXPECT_NE(log.find("node 1 request kept: author \"Ann\", subject \"Games\", in "),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("end: lost carrier (" +
                         std::string(c.sig == SIGHUP ? "SIGHUP" : "SIGTERM") + "), exit code 99"),
                std::string::npos)
          << log;
      unlink(board.File(Kept()[0]).c_str());
    }
  }
  for (const std::string& made : {Log(), DataFile()}) {
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u) << made << ": other users have access";
  }
}

// A lock held past the bound (half a minute, on a clock sixty times as fast): on the
// log, the console names it and the session goes on to its menu; on the data file,
// the caller is told in one line that the request was kept for the sysop, and the
// door ends as after any save.
TEST_F(LockWait, TheBoundLetsTheSessionGoOn) {
#ifndef QOR_FAKETIME_PATH
  GTEST_SKIP() << "no faketime";
#else
  RunOnce();
  {
    OtherUsersLock other(Log());
    ASSERT_TRUE(other.holding());
    auto door = Start(true);
    ASSERT_TRUE(door->WaitFor(kMenuReady, 60000)) << door->Stdout();
    door->Send("q");
    ASSERT_TRUE(door->WaitExit(60000));
    EXPECT_EQ(door->ExitCode(), 0);
    EXPECT_NE(door->Stdout().find("Session log " + Log() + ": locked by another program for 30 s"),
              std::string::npos)
        << door->Stdout();
  }
  auto door = Start(true);
  ASSERT_TRUE(door->WaitFor(kMenuReady)) << door->Stdout();
  OtherUsersLock other(DataFile());
  ASSERT_TRUE(other.holding());
  ASSERT_TRUE(AddRequest(*door));
  ASSERT_TRUE(door->WaitFor(std::string(door::kKeptForSysop), 60000)) << door->Received();
  ASSERT_TRUE(door->WaitExit(60000));
  EXPECT_EQ(door->ExitCode(), 0);
  EXPECT_EQ(Kept().size(), 1u);
#endif
}

}  // namespace

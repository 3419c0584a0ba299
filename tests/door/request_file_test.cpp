#include "door/request_file.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "door/texts.h"
#include "kit/base/files.h"
#include "kit/base/runtime.h"
#include "tests/door/board_fixture.h"

namespace {

using door::RequestRecord;
using door_test::Record;
using door_test::SeedRecord;

class RequestFileTest : public door_test::BoardFixture {
 protected:
  RequestFileTest() { door::DataFileName = "QOR!REQ.DAT"; }

  // Runs body as the door's program; returns the exit code (a run-time error's
  // number, since no session reports it).
  int Run(const std::function<void()>& body) { return kit.Run(body); }

  // Saves a request of author's name in a child process that first applies fault
  // (a file-size limit, a filter that kills it at one system call); returns the
  // child's wait status.
  int SaveInChild(const std::string& author, const std::function<void()>& fault) {
    pid_t pid = fork();
    if (pid == 0) {
      RequestRecord = {};
      RequestRecord.Author = author;
      fault();
      _exit(Run(door::SaveRequest));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
};

// The bytes a reader sees: everything before the first end-of-file mark.
std::string Visible(const std::string& file) { return file.substr(0, file.find('\x1A')); }

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// Makes the kernel kill this process outright (as kill -9 would) the moment it
// enters system call nr; false where no filter can be set.
bool KillAtSyscall(long nr) {
  if (kAuditArch == 0) return false;
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST_F(RequestFileTest, ReadsLinesAsDosTextFile) {
  const std::string long_line = std::string(255, 'x') + "rest of it";
  dir.Write("qor!req.dat",
            "one\r\n" + long_line + "\r\nthree\rfour\r\n\r\n\n six\r\nseven\r\n" + "next\r\n");
  Run([] {
    door::OpenForList();
    door::ReadRequest();
    EXPECT_EQ(RequestRecord.Author, "one");
    EXPECT_EQ(RequestRecord.Subject, std::string(255, 'x'));
    EXPECT_EQ(RequestRecord.Text[0], "three");  // a CR alone ends a line too
    EXPECT_EQ(RequestRecord.Text[1], "four");
    EXPECT_EQ(RequestRecord.Text[2], "");
    // An LF alone ends a line as well (it was once kept as text, which read a file
    // edited on Linux as one long line), so " six" is the fifth text line here.
    EXPECT_EQ(RequestRecord.Text[3], "");
    EXPECT_EQ(RequestRecord.Text[4], " six");
    EXPECT_FALSE(door::AtEnd());
    door::ReadRequest();
    EXPECT_EQ(RequestRecord.Author, "seven");
    EXPECT_EQ(RequestRecord.Subject, "next");
    EXPECT_EQ(RequestRecord.Text[4], "");
    EXPECT_TRUE(door::AtEnd());
  });
}

// A file edited on Linux, its lines ended by LF alone, lists request by request
// (it once read as one line cut at 255 characters).
TEST_F(RequestFileTest, LfOnlyLinesReadInStep) {
  dir.Write("QOR!REQ.DAT", "a1\na2\na3\na4\na5\na6\na7\nb1\nb2\r\nb3\rb4\n\n\nb7\n");
  Run([] {
    door::OpenForList();
    door::ReadRequest();
    EXPECT_EQ(RequestRecord.Author, "a1");
    EXPECT_EQ(RequestRecord.Text[4], "a7");
    ASSERT_FALSE(door::AtEnd());
    door::ReadRequest();
    EXPECT_EQ(RequestRecord.Author, "b1");
    EXPECT_EQ(RequestRecord.Subject, "b2");
    EXPECT_EQ(RequestRecord.Text[0], "b3");
    EXPECT_EQ(RequestRecord.Text[1], "b4");
    EXPECT_EQ(RequestRecord.Text[2], "");
    EXPECT_EQ(RequestRecord.Text[4], "b7");
    EXPECT_TRUE(door::AtEnd());
  });
}

TEST_F(RequestFileTest, CtrlZEndsTheData) {
  dir.Write("QOR!REQ.DAT",
            "a\r\nb\x1A"
            "c\r\nd\r\n");
  Run([] {
    door::OpenForList();
    door::ReadRequest();
    EXPECT_EQ(RequestRecord.Subject, "b");
    EXPECT_EQ(RequestRecord.Text[0], "");
    EXPECT_TRUE(door::AtEnd());
  });
}

TEST_F(RequestFileTest, MissingFileIsARunTimeErrorAtTheFirstRead) {
  bool opened = false;
  EXPECT_EQ(Run([&] {
              door::OpenForList();
              opened = true;
              door::ReadRequest();
            }),
            2);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(kit::base::Pending.pending);
}

// The save checks that the file still opens before the caller sees anything.
TEST_F(RequestFileTest, SaveToAVanishedFileFailsBeforeTheDisplay) {
  EXPECT_EQ(Run(door::SaveRequest), 2);
  EXPECT_EQ(Sent(), "");
  EXPECT_FALSE(dir.Exists("QOR!REQ.DAT"));
}

// The append goes over an end-of-file mark near the end; what stood after the
// mark does not turn into lines after the new request.
TEST_F(RequestFileTest, AppendReplacesTheEndOfFileMark) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {SeedRecord(), SeedRecord() + Record({"new"})},
      {SeedRecord() + "\x1A", SeedRecord() + Record({"new"})},
      {SeedRecord() + "\x1A" + std::string(100, 'j'), SeedRecord() + Record({"new"})},
      {"", Record({"new"})},
  };
  for (const Case& c : cases) {
    dir.Write("QOR!REQ.DAT", c.before);
    RequestRecord = {};
    RequestRecord.Author = "new";
    Reopen();
    EXPECT_EQ(Run(door::SaveRequest), 0);
    EXPECT_EQ(DataFile(), c.after);
  }
}

// A caller who hangs up during the saving display ends the door as a lost carrier,
// and the request typed is in the file all the same.
TEST_F(RequestFileTest, AHangUpDuringTheSavingDisplayKeepsTheRequest) {
  dir.Write("QOR!REQ.DAT", SeedRecord());
  RequestRecord = {};
  RequestRecord.Author = "late";
  RequestRecord.Text[0] = "still saved";
  Reopen();
  kit.clock.on_wait = [this](long waited) {
    if (waited >= 1000) kit.line.carrier = false;
  };
  EXPECT_EQ(Run(door::SaveRequest), 99);
  EXPECT_EQ(DataFile(), SeedRecord() + Record({"late", "", "still saved"}));
}

// A write that fails part-way (here a file-size limit that lets part of the record
// through) leaves the file exactly as it was, end-of-file mark and all, and is the
// run-time error of a failed write; the limit is a write error, not a kill.
TEST_F(RequestFileTest, AFailedAppendLeavesTheFileAsItWas) {
  const std::string junk(100, 'j');
  struct Case {
    const char* name;
    std::string before;
    off_t room;  // bytes the limit lets the file grow by
  } cases[] = {
      {"plain end, part of the record fits", SeedRecord(), 100},
      {"plain end, nothing fits", SeedRecord(), 0},
      {"over a mark", SeedRecord() + "\x1A", 100},
      {"over a mark with bytes after it", SeedRecord() + "\x1A" + junk, 100},
      {"over a mark with bytes after it, nothing past them fits", SeedRecord() + "\x1A" + junk, 0},
      {"after a last line without its end", SeedRecord() + "torn", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("QOR!REQ.DAT", c.before);
    int status = SaveInChild(std::string(300, 'a'), [&] {
      rlimit lim{};
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(c.before.size() + c.room);
      setrlimit(RLIMIT_FSIZE, &lim);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_EQ(DataFile(), c.before);
  }
}

// A last line without its line end (a hand edit, an old torn tail) keeps its own
// line: the new request starts on a fresh one and stays in step.
TEST_F(RequestFileTest, AnAppendAfterAnUnendedLineStartsOnAFreshLine) {
  const std::string x300(300, 'x');
  struct Case {
    std::string before, after;
  } cases[] = {
      {"a\r\nb", "a\r\nb\r\n" + Record({"new"})},
      {"a\r\nb\x1A", "a\r\nb\r\n" + Record({"new"})},
      {"a\r\nb\x1A"
       "junk",
       "a\r\nb\r\n" + Record({"new"})},
      {"a\r", "a\r" + Record({"new"})},  // a CR alone ends a line
      {"a\n", "a\n" + Record({"new"})},  // and so does an LF
      {"\x1A", Record({"new"})},
      // The mark is the first byte that the search looks at: the byte before it
      // still counts.
      {x300 + "\x1A" + std::string(127, 'j'), x300 + "\r\n" + Record({"new"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    dir.Write("QOR!REQ.DAT", c.before);
    RequestRecord = {};
    RequestRecord.Author = "new";
    Reopen();
    EXPECT_EQ(Run(door::SaveRequest), 0);
    EXPECT_EQ(DataFile(), c.after);
  }
}

// The process killed outright at each step of an append over a mark with bytes
// after it: a reader sees the old records, or those and the new one, and never
// the old bytes after the new record.
TEST_F(RequestFileTest, AKillAtAnyStepOfTheAppendLeavesWholeRecords) {
  const std::string before = SeedRecord() + "\x1A" + std::string(100, 'j');
  struct Case {
    const char* name;
    long syscall;
    std::string visible;
  } cases[] = {
      {"at the cut", SYS_ftruncate, SeedRecord()},
      {"at the sync", SYS_fsync, SeedRecord() + Record({"new"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("QOR!REQ.DAT", before);
    int status = SaveInChild("new", [&] {
      if (!KillAtSyscall(c.syscall)) _exit(77);
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter here";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to be killed";
    EXPECT_EQ(WTERMSIG(status), SIGSYS);
    EXPECT_EQ(Visible(DataFile()), c.visible);
  }
}

// A data file that is no regular file is refused at once (access denied) when the
// request is saved and when the list is read; a FIFO without a writer never blocks.
TEST_F(RequestFileTest, ADataFileThatIsNoFileIsRefused) {
  struct Case {
    const char* name;
    std::function<int()> make;
  } cases[] = {
      {"a device", [] { return symlink("/dev/full", "QOR!REQ.DAT"); }},
      {"/dev/null", [] { return symlink("/dev/null", "QOR!REQ.DAT"); }},
      {"a FIFO", [] { return mkfifo("QOR!REQ.DAT", 0600); }},
      {"a directory", [] { return mkdir("QOR!REQ.DAT", 0700); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.make(), 0);
    EXPECT_EQ(Run(door::SaveRequest), 5);
    EXPECT_EQ(Run([] {
                door::OpenForList();
                door::ReadRequest();
              }),
              5);
    ASSERT_EQ(remove("QOR!REQ.DAT"), 0);
  }
}

// Another node's append holds the lock: this one waits for it, then appends.
TEST_F(RequestFileTest, AppendWaitsForAnotherNodesLock) {
  dir.Write("QOR!REQ.DAT", SeedRecord());
  kit::base::DosFile other;
  kit::base::SetShareMode(false, false);
  ASSERT_EQ(other.Open("QOR!REQ.DAT", kit::base::Access::ReadWrite), 0);
  kit::base::ResetShareMode();
  long released_at = 0;
  kit.clock.on_wait = [&](long waited) {
    // The other node finishes its append a second after the display ended.
    if (other.IsOpen() && waited >= 4500) {
      other.CheckedSeek(other.CheckedSize());
      other.CheckedWrite("x\r\n", 3);
      other.Close();
      released_at = waited;
    }
  };
  RequestRecord = {};
  RequestRecord.Author = "mine";
  EXPECT_EQ(Run(door::SaveRequest), 0);
  EXPECT_GT(released_at, 0);
  EXPECT_EQ(DataFile(), SeedRecord() + "x\r\n" + Record({"mine"}));
}

// The data file stays locked past the bound (another node stuck holding it): the
// request goes to a file of its own beside it, the owner's alone, the caller is told
// in one line, and the data file is left as it was.
TEST_F(RequestFileTest, ARequestTheLockedFileCannotTakeIsKeptForTheSysop) {
  dir.Write("QOR!REQ.DAT", SeedRecord());
  kit::base::DosFile stuck;
  ASSERT_EQ(door::OpenDataFileLocked(stuck, "QOR!REQ.DAT", 0), 0);
  RequestRecord = {};
  RequestRecord.Author = "mine";
  RequestRecord.Subject = "Games";
  EXPECT_EQ(Run(door::SaveRequest), 0);
  EXPECT_GE(kit.clock.waited_ms, kit::base::kLockWaitMs);
  EXPECT_EQ(DataFile(), SeedRecord());
  std::vector<std::string> kept;
  for (const std::string& name : dir.List()) {
    if (name.rfind("QOR!REQ.DAT.kept-", 0) == 0) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].substr(0, 26), "QOR!REQ.DAT.kept-19960305-") << kept[0];
  EXPECT_EQ(dir.Read(kept[0]), Record({"mine", "Games"}));
  struct stat st {};
  ASSERT_EQ(stat(dir.File(kept[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Count(Sent(), std::string(door::kKeptForSysop)), 1u);
}

// Sixteen nodes saving at the same moment leave the seed and sixteen whole records.
TEST_F(RequestFileTest, SixteenAppendsAtOnceKeepEveryRecordWhole) {
  dir.Write("QOR!REQ.DAT", SeedRecord());
  constexpr int kNodes = 16;
  std::vector<pid_t> nodes;
  for (int n = 0; n < kNodes; ++n) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The other nodes' appends take real time; each wait here gives them some,
      // so the wait for the lock lasts at least five seconds.
      kit.clock.on_wait = [](long) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
      RequestRecord.Author = "node " + std::to_string(n);
      RequestRecord.Subject = std::string(26, static_cast<char>('a' + n));
      for (std::string& line : RequestRecord.Text)
        line = std::string(73, static_cast<char>('A' + n));
      _exit(Run(door::SaveRequest));
    }
    nodes.push_back(pid);
  }
  for (pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> records = door_test::SplitRecords(DataFile());
  ASSERT_EQ(records.size(), static_cast<size_t>(kNodes + 1));
  EXPECT_EQ(records[0], SeedRecord());
  std::set<int> seen;
  for (size_t i = 1; i < records.size(); ++i) {
    int n = std::atoi(records[i].c_str() + 5);
    std::string subject(26, static_cast<char>('a' + n));
    std::string text(73, static_cast<char>('A' + n));
    EXPECT_EQ(records[i],
              Record({"node " + std::to_string(n), subject, text, text, text, text, text}));
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kNodes));
}

}  // namespace

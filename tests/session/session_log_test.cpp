// The session log's lines in process: their form, the caller's text made safe, and
// sixteen processes appending to one log at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <string>

#include "kit/base/files.h"
#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/base/session_info.h"
#include "kit/session/session.h"
#include "kit/session/session_log.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"

namespace {

using namespace kit::base;
using namespace kit::session;

class SessionLogTest : public ::testing::Test {
 protected:
  testing_support::KitFixture kit;
  testing_support::TempDir dir;
};

TEST_F(SessionLogTest, LineFormAndTheCallersTextMadeSafe) {
  EXPECT_EQ(FormatLogLine({2026, 1, 2, 5, 3, 4, 5, 0}, 12, "start: x"),
            "2026-01-02 03:04:05 node 12 start: x\n");
  Session.LogPath = dir.File("s.log");
  // A line end, an escape and a PC character typed or stored: glyphs, never controls.
  LogEvent("request", "author \"A\r\nB\x1b[2J\", subject \"\x84\x7F\"\"");
  EXPECT_EQ(dir.Read("s.log"),
            "1996-03-05 12:00:00 node 0 request: author \"A\xE2\x99\xAA\xE2\x97\x99"
            "B\xE2\x86\x90[2J\", subject \"\xC3\xA4\xE2\x8C\x82\"\"\n");
}

// The first reason noted is the one told; a run-time error pending outranks it.
TEST_F(SessionLogTest, FirstReasonKeptAndRunErrorsFirst) {
  NoteEnd(EndReason::Inactivity);
  NoteEnd(EndReason::HangUp);
  EXPECT_EQ(DescribeEnd(), "inactivity, exit code 0");
  Pending = {true, {101, 0x1234, 0x56}};
  EXPECT_EQ(DescribeEnd(), "run-time error 101 (Disk write error) at 1234:0056, exit code 0");
  Pending = {};
  ResetEndNote();
  ExitCode = 99;
  NoteEnd(EndReason::Signal, "SIGTERM");
  NoteEnd(EndReason::LostCarrier);
  EXPECT_EQ(DescribeEnd(), "lost carrier (SIGTERM), exit code 99");
  ExitCode = 0;
}

// Sixteen processes, each appending its lines while the others do: every line whole.
TEST_F(SessionLogTest, SixteenAppendersShareOneLog) {
  const std::string path = dir.File("shared.log");
  constexpr int kNodes = 16, kLines = 200;
  for (int n = 0; n < kNodes; ++n) {
    if (fork() == 0) {
      std::string line(300, static_cast<char>('a' + n));
      line += '\n';
      for (int i = 0; i < kLines; ++i) {
        if (AppendWithLock(path, line) != 0) _exit(1);
      }
      _exit(0);
    }
  }
  for (int n = 0; n < kNodes; ++n) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream in(dir.Read("shared.log"));
  int count[kNodes] = {};
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    ASSERT_EQ(line.size(), 300u) << lines;
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << lines;
    ++count[line[0] - 'a'];
  }
  EXPECT_EQ(lines, kNodes * kLines);
  for (int n = 0; n < kNodes; ++n) EXPECT_EQ(count[n], kLines) << n;
}

// A log that is a FIFO (no reader), a device or a directory never blocks: it is
// named once on the console and the session goes on.
TEST_F(SessionLogTest, ALogThatIsNoFileIsNamedOnce) {
  struct Case {
    const char* name;
    std::function<int(const std::string& path)> make;
    const char* reason;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600); },
       "not a regular file"},
      {"a device", [](const std::string& p) { return symlink("/dev/null", p.c_str()); },
       "not a regular file"},
      {"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0700); },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::KitFixture fresh;
    const std::string path = dir.File(std::string("log-") + c.name);
    ASSERT_EQ(c.make(path), 0);
    Session.LogPath = path;
    EXPECT_EQ(fresh.Run([] {
      LogSessionStart();
      LogEvent("request", "author \"Ann\"");
    }),
              0);
    EXPECT_EQ(fresh.console.plain, "Session log " + path + ": " + c.reason + "\r\n");
  }
}

// A full disk (a file-size limit in a child) lets part of a line through: the line
// is cut back, so the log holds whole lines only, and the failure is named.
TEST_F(SessionLogTest, AFullDiskLeavesNoHalfLine) {
  const std::string path = dir.File("full.log");
  const std::string first = std::string(40, 'a') + "\n";
  dir.Write("full.log", first);
  for (rlim_t room : {rlim_t{0}, rlim_t{10}, rlim_t{99}}) {
    SCOPED_TRACE(room);
    pid_t pid = fork();
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{first.size() + room, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &lim);
      int err = AppendWithLock(path, std::string(100, 'b') + "\n");
      _exit(err == 0 ? 0 : err == EFBIG || err == ENOSPC ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(dir.Read("full.log"), first);
  }
}

// Out of memory anywhere is run-time error 203, reported, with the log's end line,
// even before the session started: here under an address-space limit in a child.
TEST_F(SessionLogTest, OutOfMemoryIsAReportedRunTimeError) {
  if (testing_support::kAddressSanitizer) GTEST_SKIP() << "no address-space limit under ASan";
  const std::string path = dir.File("oom.log");
  pid_t pid = fork();
  if (pid == 0) {
    rlimit lim{rlim_t{1} << 30, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &lim);
    Session.LogPath = path;
    int code = kit.Run([] {
      ChainExitProc(ErrorTrap);  // as StartSession chains it, first of all
      std::string grown;
      for (;;) grown.append(grown.size() + 4096, 'x');
    });
    // The report shown, the door ends with 0 as after any run-time error.
    _exit(code == 0 && kit.console.plain.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string log = dir.Read("oom.log");
  EXPECT_NE(log.find(" end: run-time error 203 (Heap overflow (Not enough memory to run)) at "
                     "0000:0000, exit code 0\n"),
            std::string::npos)
      << log;
}

}  // namespace

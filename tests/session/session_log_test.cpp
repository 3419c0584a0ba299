// The session log's lines in process: their form, the caller's text made safe, and
// sixteen processes appending to one log at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "kit/base/files.h"
#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/base/session_info.h"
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

}  // namespace

#include "door/request_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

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
};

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

TEST_F(RequestFileTest, FailedWriteIsARunTimeError) {
  ASSERT_EQ(symlink("/dev/full", "QOR!REQ.DAT"), 0);
  EXPECT_EQ(Run(door::SaveRequest), 101);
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

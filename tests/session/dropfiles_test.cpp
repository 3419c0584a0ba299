// Reading the drop files at the start and handing them back at the exit.
#include "kit/session/dropfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/serial/waits.h"
#include "kit/session/session.h"
#include "tests/support/drop_bytes.h"
#include "tests/support/env.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"
#include "tools/drop_writer.h"

namespace {

using namespace kit::base;
using namespace kit::session;
using testing_support::KitFixture;
using testing_support::MinutesWord;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WithMinutes;

// Records whose reserved bytes are not zero, so that carrying them through shows.
std::string DoorInfoFile(const tools::DemoCaller& caller) {
  // The patterns fill two stretches around the fields the tests set: the minutes word at 1317 and
  // the local logon byte at 1383 lie outside them. Each byte depends on its offset, so data
  // shifted by one byte shows as well as data zeroed. At 1320 the value is 9241, which is 25 in
  // its low byte.
  std::string r = tools::MakeDoorInfo(caller);
  for (size_t i = 1320; i < 1383; ++i) r[i] = static_cast<char>(i * 7 + 1);
  for (size_t i = 1386; i < r.size(); ++i) r[i] = static_cast<char>(i * 13 + 5);
  return r;
}

// Fills the first 501 bytes and everything from 6000 on with offset patterns of other factors than
// the door information's, so that a mix-up of the two records would show. The named settings that
// the tests read lie between the two stretches.
std::string BoardConfigFile() {
  std::string r = tools::MakeBoardConfig();
  for (size_t i = 0; i < 501; ++i) r[i] = static_cast<char>(i * 3 + 2);
  for (size_t i = 6000; i < r.size(); ++i) r[i] = static_cast<char>(i * 11 + 7);
  return r;
}

// Another process holding a lock on a file until the end of the test.
class LockHolder {
 public:
  // The lock is taken in a child because fcntl locks belong to a process and never conflict with
  // that process's own. The child reports 'y' or 'n' through one pipe and then blocks on the
  // other. The constructor waits for the report, so the lock is in place once it returns without a
  // failure.
  LockHolder(const std::string& path, short type) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) ADD_FAILURE();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // The child must drop its own copy of the write end. While any copy is open its read on
      // release_ sees no end of file, and the destructor would wait for it forever.
      close(release_[1]);
      // Opened for both reading and writing, since a write lock needs a writable descriptor and a
      // read lock a readable one.
      int fd = open(path.c_str(), O_RDWR);
      // Zeroed start and length, counted from SEEK_SET, cover the whole file however long it
      // grows. F_SETLK does not wait, so a lock already held by another gives 'n' at once.
      struct flock lk {};
      lk.l_type = type;
      lk.l_whence = SEEK_SET;
      char ok = fd >= 0 && fcntl(fd, F_SETLK, &lk) == 0 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char c;
      while (read(release_[0], &c, 1) > 0) {
      }
      // Leaves without running the exit handlers or flushing the output buffers that the fork
      // copied from the test process.
      _exit(0);
    }
    // With this copy closed, a child that dies before reporting gives end of file on ready, and
    // the read below fails instead of hanging.
    close(ready[1]);
    close(release_[0]);
    char ok = 'n';
    if (read(ready[0], &ok, 1) != 1 || ok != 'y') ADD_FAILURE() << "no lock on " << path;
    close(ready[0]);
  }
  // Closing the write end gives the child end of file, on which it exits and the system drops its
  // lock. Waiting for it means the lock is really gone, and no zombie is left, when the destructor
  // returns.
  ~LockHolder() {
    close(release_[1]);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

class DropFilesTest : public ::testing::Test {
 protected:
  // PCEXPRESS points at the temporary directory, so the kit looks for its files there. The caller
  // starts as remote with 45 minutes; tests change caller before WriteFiles, which is what turns
  // it into bytes.
  DropFilesTest() {
    env.Set("PCEXPRESS", dir.path());
    caller.local_logon = false;
    caller.minutes = 45;
  }

  void WriteFiles(char node = '0') {
    dir.Write(std::string("PCEDOOR.DA") + node, DoorInfoFile(caller));
    dir.Write(std::string("EXPRESS.CF") + node, BoardConfigFile());
  }

  // The reading half of a start without StartSession and without an exit, so nothing is written
  // back. The path has to be built first, as the two readers look for their files under it.
  void ReadBoth() {
    BuildBBSPath();
    ReadDoorInfo();
    ReadBoardConfig();
  }

  KitFixture kit;
  TempDir dir;
  ScopedEnv env;
  tools::DemoCaller caller;
};

// Fields read little-endian; a string never reads past its room, whatever its
// length byte says.
TEST(DropFileRecords, FieldsReadAsTheirTypes) {
  // The word 34 12 reads as 0x1234, and the four bytes 00 96 00 00 as 0x9600, which is 38400. The
  // logon byte is 2 to show that true is not limited to 1.
  DoorInfoRecord r;
  r.bytes[1317] = 0x34;
  r.bytes[1318] = 0x12;
  r.bytes[1307] = 0x00;
  r.bytes[1308] = 0x96;
  r.bytes[1309] = 0x00;
  r.bytes[1310] = 0x00;
  r.bytes[1383] = 2;
  // A length byte of 200 is far beyond the name's room of 30. The letters run on to byte 39, past
  // the field's end at 30, so a read that trusted the length would return more than 30 characters.
  r.bytes[0] = 200;
  for (size_t i = 1; i < 40; ++i) r.bytes[i] = static_cast<uint8_t>('a' + i % 26);
  EXPECT_EQ(r.Get(di::Minutes), 0x1234);
  EXPECT_EQ(r.Get(di::Baud), 38400);
  EXPECT_TRUE(r.Get(di::LocalLogon));
  EXPECT_EQ(r.Get(di::UserName).size(), 30u);
  EXPECT_EQ(r.Get(di::UserName), std::string(reinterpret_cast<char*>(&r.bytes[1]), 30));

  r.Set(di::UserName, std::string(40, 'x'));
  EXPECT_EQ(r.bytes[0], 30);
  EXPECT_EQ(r.bytes[31], 'a' + 31 % 26) << "the next field is left alone";
  r.Set(di::Minutes, 0xFFF0);
  EXPECT_EQ(r.bytes[1317], 0xF0);
  EXPECT_EQ(r.bytes[1318], 0xFF);

  BoardConfigRecord b;
  // The setter goes through the named field, but the checks use plain offsets: the second computer
  // type name has its length byte at 1264, and the fourth colour is the 11-character string at
  // 1953. A wrong offset would pass unseen if the same name were used to read back.
  b.Set(bc::ComputerTypeName(2), "IBM PC");
  EXPECT_EQ(b.bytes[1232 + 32], 6);
  b.Set(bc::BoardColor(4), "\x1b[0;34m");
  EXPECT_EQ(b.Get(StrField{1953, 11}), "\x1b[0;34m");
}

TEST_F(DropFilesTest, BBSPathComesFromPCEXPRESS) {
  struct Case {
    const char* value;  // null: unset
    std::string path;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"/bbs/pce", "/bbs/pce/"},
      {"/bbs/pce/", "/bbs/pce/"},
      {"C:\\PCE", "C:\\PCE/"},
      {"C:\\PCE\\", "C:\\PCE\\"},
  };
  // A slash is added unless the value already ends in a slash or a backslash. An empty value stays
  // empty instead of becoming "/", which would point at the root directory.
  for (const Case& c : cases) {
    if (c.value) {
      env.Set("PCEXPRESS", c.value);
    } else {
      env.Unset("PCEXPRESS");
    }
    BuildBBSPath();
    EXPECT_EQ(Session.BBSPath, c.path) << (c.value ? c.value : "unset");
  }
  // 100 characters are cut to 79, and the cut result ends in 'p' with no slash added after it.
  env.Set("PCEXPRESS", std::string(100, 'p'));
  BuildBBSPath();
  EXPECT_EQ(Session.BBSPath, std::string(79, 'p'));
}

TEST_F(DropFilesTest, ReadsBothRecordsWholeAndTakesTheCallersSettings) {
  struct Case {
    bool ansi, local_logon;
  } cases[] = {{true, false}, {false, true}};
  // The two rows have opposite flags, so each setting is seen both on and off, and a reader that
  // took one flag for the other would fail. ResetSession clears what the first row loaded.
  for (const Case& c : cases) {
    ResetSession();
    caller.ansi = c.ansi;
    caller.local_logon = c.local_logon;
    WriteFiles();
    kit.clock.Set(12, 34, 56, 78);
    ReadBoth();
    ASSERT_TRUE(Session.DoorInfoLoaded);
    ASSERT_TRUE(Session.ConfigLoaded);
    EXPECT_EQ(std::string(DoorInfo.bytes.begin(), DoorInfo.bytes.end()), DoorInfoFile(caller));
    EXPECT_EQ(std::string(BoardConfig.bytes.begin(), BoardConfig.bytes.end()), BoardConfigFile());
    EXPECT_EQ(Session.AnsiColour, c.ansi);
    EXPECT_EQ(Session.LocalMode, c.local_logon);
    EXPECT_EQ(Session.TimeAllowedMins, 45);
    EXPECT_TRUE(Session.TimeLimitOn);
    EXPECT_EQ(Session.StartTime.hour, 12);
    EXPECT_EQ(Session.StartTime.minute, 34);
    EXPECT_EQ(Session.StartTime.second, 56);
    EXPECT_EQ(Session.StartTime.hundredths, 78);
    EXPECT_EQ(DoorInfo.Get(di::UserName), "DEMO CALLER");
    EXPECT_EQ(BoardConfig.Get(bc::BoardName), "QOR Demo Board");
  }
}

TEST_F(DropFilesTest, FilesAreFoundWithAndWithoutATrailingSlash) {
  WriteFiles();
  for (const std::string& value : {dir.path(), dir.path() + "/"}) {
    ResetSession();
    env.Set("PCEXPRESS", value);
    ReadBoth();
    EXPECT_TRUE(Session.DoorInfoLoaded) << value;
    EXPECT_TRUE(Session.ConfigLoaded) << value;
  }
}

TEST_F(DropFilesTest, TheNodeDigitNamesTheFiles) {
  WriteFiles('0');
  caller.name = "NODE THREE";
  WriteFiles('3');
  Session.NodeNumber = 3;
  ReadBoth();
  ASSERT_TRUE(Session.DoorInfoLoaded);
  EXPECT_EQ(DoorInfo.Get(di::UserName), "NODE THREE");
  EXPECT_TRUE(Session.ConfigLoaded);

  // The files of nodes 0 and 3 are still there, so this also shows that a node without files does
  // not fall back to another node's.
  ResetSession();
  Session.NodeNumber = 5;
  ReadBoth();
  EXPECT_FALSE(Session.DoorInfoLoaded);
  EXPECT_FALSE(Session.ConfigLoaded);
}

TEST_F(DropFilesTest, LowerCaseNamesAreFoundAndWrittenBackInPlace) {
  dir.Write("pcedoor.da0", DoorInfoFile(caller));
  dir.Write("Express.Cf0", BoardConfigFile());
  kit.Run([] {
    StartSession();
    EXPECT_TRUE(Session.DoorInfoLoaded);
    EXPECT_TRUE(Session.ConfigLoaded);
  });
  auto names = dir.List();
  // Directory order is not fixed, so the names are sorted before the comparison. The list must
  // hold just these two: a write-back under the upper-case names, or a temporary file left behind,
  // would add to it.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Express.Cf0", "pcedoor.da0"}));
  EXPECT_EQ(dir.Read("pcedoor.da0"), DoorInfoFile(caller));
}

// A file shorter than its record is not loaded; one console line names it and
// its size. A longer one is read for its first record and keeps its tail.
TEST_F(DropFilesTest, AShortFileIsNotLoadedAndNamed) {
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {
      {"PCEDOOR.DA0", 0},     {"PCEDOOR.DA0", 100},  {"PCEDOOR.DA0", 1703},
      {"EXPRESS.CF0", 15210}, {"EXPRESS.CF0", 1704},
  };
  for (const Case& c : cases) {
    ResetSession();
    kit.console.plain.clear();
    WriteFiles();
    // The first letter of the name tells the two records apart here and below. The other file
    // stays whole and must still load, so one bad record does not hold back the other.
    std::string whole = c.name[0] == 'P' ? DoorInfoFile(caller) : BoardConfigFile();
    dir.Write(c.name, whole.substr(0, c.size));
    ReadBoth();
    EXPECT_EQ(Session.DoorInfoLoaded, c.name[0] != 'P') << c.name << " " << c.size;
    EXPECT_EQ(Session.ConfigLoaded, c.name[0] == 'P') << c.name << " " << c.size;
    EXPECT_EQ(kit.console.plain, dir.File(c.name) + " has " + std::to_string(c.size) +
                                     " bytes, less than its " + std::to_string(whole.size()) +
                                     "-byte record: not read.\r\n");
  }

  ResetSession();
  kit.console.plain.clear();
  WriteFiles();
  dir.Write("PCEDOOR.DA0", DoorInfoFile(caller) + "tail");
  kit.Run([] { StartSession(); });
  EXPECT_EQ(kit.console.plain, "");
  EXPECT_EQ(dir.Read("PCEDOOR.DA0"), DoorInfoFile(caller) + "tail");
}

// A record's name that is a FIFO (nobody writing) or a device is not read, at once
// and without a retry: one console line names it, the session is local, and
// nothing is written back into it.
TEST_F(DropFilesTest, ARecordThatIsNoFileIsNamedAndNotRead) {
  for (const char* name : {"PCEDOOR.DA0", "EXPRESS.CF0"}) {
    for (bool fifo : {true, false}) {
      SCOPED_TRACE(std::string(name) + (fifo ? " FIFO" : " device"));
      ResetSession();
      kit.console.plain.clear();
      WriteFiles();
      ASSERT_EQ(unlink(dir.File(name).c_str()), 0);
      ASSERT_EQ(fifo ? mkfifo(dir.File(name).c_str(), 0600)
                     : symlink("/dev/zero", dir.File(name).c_str()),
                0);
      // The counter runs on from one round to the next, so the difference is what counts. Opening
      // a FIFO without a writer can block, and /dev/zero supplies bytes without end, so neither
      // may be treated as a file that is merely busy.
      long waits = kit.clock.waits;
      EXPECT_EQ(kit.Run([] { StartSession(); }), 0);
      EXPECT_EQ(kit.clock.waits - waits, 0) << "no attempt repeated";
      EXPECT_TRUE(Session.LocalMode);
      EXPECT_EQ(Session.DoorInfoLoaded, name[0] != 'P');
      EXPECT_EQ(Session.ConfigLoaded, name[0] == 'P');
      EXPECT_EQ(kit.console.plain, dir.File(name) + " is not a regular file: not read.\r\n");
      // Removed before the next round, whose WriteFiles would otherwise open the FIFO or write
      // through the link into the device.
      ASSERT_EQ(unlink(dir.File(name).c_str()), 0);
    }
  }
}

// Another program holding the file for all 21 attempts leaves the session local;
// the attempts pause on the kit's clock.
TEST_F(DropFilesTest, AFileLockedForAllAttemptsLeavesTheSessionLocal) {
  WriteFiles();
  // The holder lives to the end of the test, so no attempt can succeed. The caller in the file is
  // remote, which means that LocalMode below can come only from the record not being loaded.
  LockHolder writer(dir.File("PCEDOOR.DA0"), F_WRLCK);
  long waits = kit.clock.waits;
  kit.Run([] { StartSession(); });
  EXPECT_FALSE(Session.DoorInfoLoaded);
  EXPECT_TRUE(Session.ConfigLoaded);
  EXPECT_TRUE(Session.LocalMode);
  EXPECT_EQ(kit.clock.waits - waits, 20) << "21 attempts, a pause between each two";
  EXPECT_EQ(kit.console.plain, "");
  EXPECT_TRUE(kit.line.events.empty());
}

TEST_F(DropFilesTest, ABriefLockIsOutlasted) {
  WriteFiles();
  int holder = open(dir.File("EXPRESS.CF0").c_str(), O_RDWR | O_CLOEXEC);
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  // An open-file-description lock belongs to this open and not to the process, so it conflicts
  // with the kit's own open in the same process. An ordinary F_SETLK lock would not, which is why
  // LockHolder forks. The zeroed struct matters too, as l_pid must be 0 for this call.
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lk), 0);
  int waits = 0;
  kit.clock.on_wait = [&](long) {
    // The fifth pause closes the descriptor, which drops the lock, so the sixth attempt gets the
    // file and the count stays at 5. Setting holder to -1 keeps the number from being closed
    // twice.
    if (++waits == 5 && holder >= 0) {
      close(holder);
      holder = -1;
    }
  };
  ReadBoth();
  EXPECT_TRUE(Session.ConfigLoaded);
  EXPECT_EQ(waits, 5);
  if (holder >= 0) close(holder);
}

// At the exit the door information file is the one read but for the minutes
// word, which holds the minutes left (never below 0) while the time limit is on;
// the configuration file is the one read.
TEST_F(DropFilesTest, WriteBackStoresTheMinutesLeft) {
  struct Case {
    const char* name;
    int allowed;
    int used;
    bool time_limit;
    uint16_t stored;
  } cases[] = {
      {"17 of 45 used", 45, 17, true, 28},
      {"none used", 45, 0, true, 45},
      {"time limit off", 45, 17, false, 45},
      {"more used than allowed", 10, 25, true, 0},
      {"allowed below 0", -16, 0, true, 0},
      {"allowed below 0, time limit off", -16, 0, false, 0xFFF0},
  };
  // 45 less 17 gives 28, and 10 less 25 would be -15 and is stored as 0. With the limit off the
  // word is not recomputed, so -16 goes back as it was read, 0xFFF0, even though it is below 0.
  for (const Case& c : cases) {
    ResetSession();
    caller.local_logon = true;
    caller.minutes = c.allowed;
    WriteFiles();
    kit.clock.Set(20, 0, 30);
    int code = kit.Run([&] {
      StartSession();
      // Set after StartSession, because reading the door information turns the limit on. The clock
      // then moves at 60000 ms a minute, and the write-back happens when the body returns and
      // kit.Run ends the session.
      Session.TimeLimitOn = c.time_limit;
      kit.clock.Advance(c.used * 60000L);
    });
    EXPECT_EQ(code, 0) << c.name;
    std::string read = DoorInfoFile(caller);
    EXPECT_EQ(dir.Read("PCEDOOR.DA0"), WithMinutes(read, c.stored)) << c.name;
    EXPECT_EQ(MinutesWord(dir.Read("PCEDOOR.DA0")), c.stored) << c.name;
    EXPECT_EQ(dir.Read("EXPRESS.CF0"), BoardConfigFile()) << c.name;
    EXPECT_EQ(kit.console.plain, "") << c.name;
  }
}

// A file another program keeps open for reading stays as it was; the session
// still ends normally, and the console names the file it could not write back.
TEST_F(DropFilesTest, AFileThatCannotBeReopenedIsLeftAsItWas) {
  caller.local_logon = true;
  WriteFiles();
  // Declared outside the body so that it outlasts it, and filled only after the start, when the
  // record has been read. A read lock is enough, since it keeps others from getting a write lock.
  std::optional<LockHolder> reader;  // held through the exit
  int code = kit.Run([&] {
    StartSession();
    kit.clock.Advance(5 * 60000L);
    reader.emplace(dir.File("PCEDOOR.DA0"), F_RDLCK);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dir.Read("PCEDOOR.DA0"), DoorInfoFile(caller));
  EXPECT_EQ(DoorInfo.Get(di::Minutes), 40) << "stored in the record all the same";
  EXPECT_EQ(kit.console.plain,
            "Could not write back " + dir.File("PCEDOOR.DA0") + ": locked by another program\r\n");
}

TEST_F(DropFilesTest, AFailedWriteBackIsReportedInOneLine) {
  caller.local_logon = true;
  WriteFiles();
  // A file-size limit between the two records' sizes: the board configuration's
  // copy cannot be written, the door information's can.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  int code = kit.Run([&] {
    StartSession();
    EXPECT_TRUE(Session.ConfigLoaded);
    rlimit lim = saved;
    // 4096 bytes hold the door information record but not the board configuration. Only the soft
    // limit is lowered, so the process may raise it again afterwards. It is set after the start
    // and stays in force while the exit writes the files.
    lim.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &lim);
  });
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kit.console.plain,
            "Could not write back " + dir.File("EXPRESS.CF0") + ": File too large\r\n");
  EXPECT_EQ(dir.Read("EXPRESS.CF0"), BoardConfigFile()) << "left as it was";
  EXPECT_EQ(MinutesWord(dir.Read("PCEDOOR.DA0")), 45) << "the other file is written back";
}

// A hang-up signal ends the session as a lost carrier, and both files go back.
TEST_F(DropFilesTest, SighupEndsTheSessionWithTheFilesWrittenBack) {
  WriteFiles();
  kit.clock.Set(10, 0, 0);
  int code = kit.Run([&] {
    StartSession();
    // A local session has no carrier to lose, so the test is worth something only if the record
    // made this one remote.
    ASSERT_FALSE(Session.LocalMode);
    kit.clock.Advance(3 * 60000L);
    raise(SIGHUP);
    // The session has to end no later than this wait, the first call into the kit after the
    // signal, so the failure below is reached only if the wait returns. Three of the 45 minutes
    // were used by then, hence the 42 in the file.
    kit::serial::GiveUpTimeSlice();
    ADD_FAILURE() << "the session went on";
  });
  EXPECT_EQ(code, 99);
  EXPECT_EQ(kit.console.plain, "No carrier..., Exiting with error level 99.\r\n");
  EXPECT_EQ(dir.Read("PCEDOOR.DA0"), WithMinutes(DoorInfoFile(caller), 42));
  EXPECT_EQ(dir.Read("EXPRESS.CF0"), BoardConfigFile());
  EXPECT_TRUE(kit.line.closed);
}

}  // namespace

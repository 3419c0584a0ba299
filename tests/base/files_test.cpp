// How DOS-style names find host files: the exact spelling, else any case.
#include "kit/base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "kit/base/session_end.h"

#include "tests/support/process.h"

namespace {

using kit::base::Access;
using kit::base::DosFile;
using testing_support::TempDir;

// The bytes read from an open file, up to 64 of them.
std::string ReadAll(DosFile& f) {
  char buf[64];
  ssize_t n = f.Read(buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Each open against a directory holding "Data.TXT" (holding "old"), "Sub/" and
// "Sub/Inner.txt": which error, and what the file read holds or which names remain.
TEST(FilesTest, OpenFindsTheExactNameElseAnyCase) {
  struct Case {
    const char* what;
    const char* name;
    Access access;
    bool create;
    int err;
    const char* holds;  // what a read of the open file gives (readers only)
  } cases[] = {
      {"exact name", "Data.TXT", Access::Read, false, 0, "old"},
      {"other case", "data.txt", Access::Read, false, 0, "old"},
      {"other case in a directory too", "SUB/inner.TXT", Access::Read, false, 0, "in"},
      {"missing", "none.txt", Access::Read, false, ENOENT, nullptr},
      {"a directory read", "sub", Access::Read, false, EACCES, nullptr},
      {"a directory written", "Sub", Access::ReadWrite, false, EISDIR, nullptr},
      {"create over another case keeps it", "DATA.txt", Access::ReadWrite, true, 0, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("Data.TXT", "old");
    mkdir(dir.File("Sub").c_str(), 0755);
    dir.Write("Sub/Inner.txt", "in");
    DosFile f;
    EXPECT_EQ(f.Open(dir.File(c.name), c.access, c.create), c.err);
    EXPECT_EQ(f.IsOpen(), c.err == 0);
    if (c.holds != nullptr) {
      EXPECT_EQ(ReadAll(f), c.holds);
    }
    EXPECT_EQ(dir.List().size(), 2u);  // nothing created beside what was there
  }
}

// A new file gets the exact spelling; a truncating create of another case empties
// the file that is there instead of making a second one.
TEST(FilesTest, CreateMakesTheExactNameOnlyWhenNoCaseMatches) {
  TempDir dir;
  DosFile f;
  ASSERT_EQ(f.Open(dir.File("New.Dat"), Access::Write, true, true), 0);
  f.Close();
  EXPECT_TRUE(dir.Exists("New.Dat"));
  dir.Write("Old.Dat", "bytes");
  ASSERT_EQ(f.Open(dir.File("OLD.DAT"), Access::Write, true, true), 0);
  f.Close();
  EXPECT_EQ(dir.Read("Old.Dat"), "");
  EXPECT_FALSE(dir.Exists("OLD.DAT"));
}

// A name that is a FIFO (with and without a writer), a device or a socket is
// refused at once by every way the kit opens a file, a directory as before; a
// ReplaceFile never puts one aside for a file. Nothing blocks.
TEST(FilesTest, ANameThatIsNoFileIsRefusedWithoutBlocking) {
  using kit::base::kNotRegularFile;
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", dir.File("null").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.File("zero").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0700), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", dir.File("sock").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    const char* name;
    int read, write;  // the errors of a read and of a write open
  } cases[] = {
      {"fifo", kNotRegularFile, kNotRegularFile},
      {"null", kNotRegularFile, kNotRegularFile},
      {"zero", kNotRegularFile, kNotRegularFile},
      {"sock", kNotRegularFile, kNotRegularFile},
      {"dir", EACCES, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    DosFile f;
    EXPECT_EQ(f.Open(path, Access::Read), c.read);
    EXPECT_EQ(f.Open(path, Access::Write), c.write);
    EXPECT_EQ(f.Open(path, Access::ReadWrite, true, true), c.write);
    EXPECT_FALSE(f.OpenRetry(path, Access::Read, 3));
    EXPECT_EQ(kit::base::AppendWithLock(path, "x\n"), c.write);
    EXPECT_EQ(kit::base::AppendToFile(path, "x\n"), c.write);
    EXPECT_NE(kit::base::ReplaceFile(path, "x\n"), 0);
    EXPECT_FALSE(kit::base::RegularFileExists(path));
  }
  // A FIFO with a reader at the other end is refused all the same.
  int reader = open(dir.File("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  DosFile f;
  EXPECT_EQ(f.Open(dir.File("fifo"), Access::Write), kNotRegularFile);
  EXPECT_EQ(kit::base::AppendWithLock(dir.File("fifo"), "x\n"), kNotRegularFile);
  close(reader);
  close(sock);
  EXPECT_EQ(kit::base::ErrorText(kNotRegularFile), "not a regular file");
  EXPECT_EQ(kit::base::RunErrorNumber(kNotRegularFile, false), 5);
}

// A ReplaceFile through a symbolic link replaces its target, mode kept, link kept.
TEST(FilesTest, AReplaceThroughALinkReplacesItsTarget) {
  TempDir dir;
  dir.Write("target", "old");
  ASSERT_EQ(chmod(dir.File("target").c_str(), 0604), 0);
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(kit::base::ReplaceFile(dir.File("link"), "new"), 0);
  struct stat st {};
  ASSERT_EQ(lstat(dir.File("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.Read("target"), "new");
  ASSERT_EQ(stat(dir.File("target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// FileExists, IsDirectory and IsNamedBy find names as Open does.
TEST(FilesTest, LookUpsFindNamesAsOpenDoes) {
  TempDir dir;
  dir.Write("Data.TXT", "x");
  mkdir(dir.File("Sub").c_str(), 0755);
  EXPECT_TRUE(kit::base::FileExists(dir.File("Data.TXT")));
  EXPECT_TRUE(kit::base::FileExists(dir.File("DATA.txt")));
  EXPECT_FALSE(kit::base::FileExists(dir.File("sub")));
  EXPECT_FALSE(kit::base::FileExists(dir.File("none")));
  EXPECT_FALSE(kit::base::FileExists(""));
  EXPECT_TRUE(kit::base::IsDirectory(dir.File("SUB")));
  EXPECT_FALSE(kit::base::IsDirectory(dir.File("data.txt")));
  DosFile f;
  ASSERT_EQ(f.Open(dir.File("data.txt"), Access::Read), 0);
  EXPECT_TRUE(f.IsNamedBy(dir.File("DATA.TXT")));
  dir.Write("Other", "y");
  ASSERT_EQ(rename(dir.File("Other").c_str(), dir.File("Data.TXT").c_str()), 0);
  EXPECT_FALSE(f.IsNamedBy(dir.File("data.txt")));
}

// A lock another open file holds: the wait takes it once that one lets go, gives up
// at the bound, does not wait at all once the session has ended by a signal, and a
// shared lock beside a shared one is had at once.
TEST(FilesTest, LockWaitsAreBoundedAndEndWhenTheHolderLetsGo) {
  struct Case {
    const char* what;
    short held, asked;  // F_RDLCK or F_WRLCK
    int release_ms;     // the holder lets go after this; -1 never
    int bound_ms;
    bool signal_ended;  // the session has ended by a signal already
    int err;
  } cases[] = {
      {"let go during the wait", F_RDLCK, F_WRLCK, 100, 20000, false, 0},
      {"held past the bound", F_RDLCK, F_WRLCK, -1, 200, false, ETIMEDOUT},
      {"a shared lock beside a shared one", F_RDLCK, F_RDLCK, -1, 200, false, 0},
      {"after a signal ended the session", F_WRLCK, F_WRLCK, -1, 20000, true, EINTR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("f", "x");
    int holder = open(dir.File("f").c_str(), O_RDWR | O_CLOEXEC);
    struct flock lk {};
    lk.l_type = c.held;
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lk), 0);
    std::thread release;
    if (c.release_ms >= 0) {
      release = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.release_ms));
        close(holder);
        holder = -1;
      });
    }
    if (c.signal_ended) kit::base::NoteEnd(kit::base::EndReason::Signal, "SIGHUP");
    int fd = open(dir.File("f").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(kit::base::WaitForLock(fd, c.asked, c.bound_ms), c.err);
    kit::base::ResetEndNote();
    if (release.joinable()) release.join();
    close(fd);
    if (holder >= 0) close(holder);
  }
}

// Files the kit creates give other users no access, whatever the umask allows.
TEST(FilesTest, CreatedFilesAreTheOwnersAndTheGroupsToRead) {
  TempDir dir;
  const mode_t mask = umask(0);
  DosFile f;
  EXPECT_EQ(f.Open(dir.File("opened"), Access::Write, true), 0);
  EXPECT_EQ(kit::base::AppendWithLock(dir.File("appended"), "x\n"), 0);
  EXPECT_EQ(kit::base::ReplaceFile(dir.File("replaced"), "x"), 0);
  EXPECT_EQ(kit::base::AppendToFile(dir.File("side"), "x"), 0);
  EXPECT_EQ(kit::base::CreateNewFile(dir.File("new"), "x", 0600), 0);
  EXPECT_EQ(kit::base::CreateNewFile(dir.File("new"), "y", 0600), EEXIST);
  umask(mask);
  const std::pair<const char*, mode_t> want[] = {
      {"opened", 0640}, {"appended", 0640}, {"replaced", 0640}, {"side", 0640}, {"new", 0600}};
  for (const auto& [name, mode] : want) {
    struct stat st {};
    ASSERT_EQ(stat(dir.File(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
  EXPECT_EQ(dir.Read("new"), "x");
}

}  // namespace

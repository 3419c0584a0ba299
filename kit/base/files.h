// DOS files on Linux: case-blind names, sharing modes as advisory locks, the
// attempt counts, and checked operations that raise run-time errors.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace kit::base {

// Open attempts for a file that the BBS or another node may hold.
constexpr int kOpenAttempts = 21;

// Returned as an errno is by the functions here when a name is not a regular file
// (a FIFO, a device, a socket): such a file could block an open or a read forever,
// or never end, so it is never read or written as a file. ErrorText names it.
constexpr int kNotRegularFile = 0x10000;
// The system's text for an errno, or "not a regular file" for kNotRegularFile.
std::string ErrorText(int err);

// The mode of every file the kit creates (before the umask): the owner reads and
// writes, the group (the sysop's) reads, other users have no access.
constexpr mode_t kCreateMode = 0640;

// The longest wait for a lock another process holds: a node appending holds it for
// one write and a sync, so a holder this long is stuck or hostile.
constexpr int kLockWaitMs = 30000;

// Takes an open-file-description lock of type (F_RDLCK or F_WRLCK) on the whole of
// fd, waiting at most ms for whoever holds it and taking it the moment it is free.
// Returns 0; ETIMEDOUT when ms passed; EINTR when a SIGHUP or SIGTERM arrived during
// the wait or had ended the session before it (then the lock is tried once), the
// signal left for the caller to act on; else the errno of the failure.
int WaitForLock(int fd, short type, int ms = kLockWaitMs);

// The sharing mode for the next open (SetShareMode).
enum class ShareMode { Compat, DenyNone, DenyWrite, DenyRead, DenyReadWrite };
void SetShareMode(bool others_read, bool others_write);
// Back to the run time's default (plain read/write, no lock).
void ResetShareMode();

// The host path of a DOS-style name: the exact name when it exists, else a
// directory entry that matches it without regard to case, else the name itself
// (in its directory as found, so a new file is created where the name points).
std::string ResolveName(std::string_view name);
// A DOS path from a drop file: "\" to "/", drive X: from VUDUDA_DRIVE_X or dropped.
std::string MapDosPath(std::string_view dos_path);
bool FileExists(std::string_view name);
// Whether the name (found as FileExists finds it) is a regular file.
bool RegularFileExists(std::string_view name);
// Whether the name (found as FileExists finds it) is a directory.
bool IsDirectory(std::string_view name);
// The entries of a directory as spelled on the disk ("." and ".." left out); none
// when it cannot be read.
std::vector<std::string> ListDirectory(std::string_view dir);
// When the file at path (a host path, not a directory) was last modified, in
// nanoseconds since the epoch; false when there is no such file.
bool ModifiedTime(std::string_view path, int64_t& nanos);

enum class Access { Read, Write, ReadWrite };

// A file opened with a sharing mode. Closing is explicit for checked closes; the
// destructor closes quietly.
class DosFile {
 public:
  DosFile() = default;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DosFile& operator=(DosFile&& o) noexcept;
  ~DosFile();

  // One open attempt: the name resolved, opened without blocking, the current share
  // mode's lock taken. Returns 0 or the errno of the failure (a lock held elsewhere
  // and a directory are EACCES; a FIFO, device or socket is kNotRegularFile).
  int Open(std::string_view name, Access access, bool create = false, bool truncate = false);
  // Up to attempts opens, about 10 ms apart; true on success.
  bool OpenRetry(std::string_view name, Access access, int attempts);
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Unchecked operations: bytes done, or -1 with errno.
  ssize_t Read(void* buf, size_t n);
  ssize_t Write(const void* buf, size_t n);
  // Cuts or extends the file to size bytes: 0, or -1 with errno.
  int Truncate(off_t size);
  int Close();
  // True when name (resolved as Open resolves it) still names this open file; false
  // once the name has been replaced by another file or removed.
  bool IsNamedBy(std::string_view name) const;

  // Checked operations: a failure raises the run-time error of its errno at the
  // caller's source location.
  using Where = std::source_location;
  void CheckedReadExact(void* buf, size_t n, Where w = Where::current());  // short: 100
  size_t CheckedRead(void* buf, size_t n, Where w = Where::current());
  void CheckedWrite(const void* buf, size_t n, Where w = Where::current());
  void CheckedSeek(off_t pos, Where w = Where::current());
  off_t CheckedSize(Where w = Where::current());
  void CheckedTruncate(off_t size, Where w = Where::current());
  void CheckedSync(Where w = Where::current());
  void CheckedClose(Where w = Where::current());

 private:
  int fd_ = -1;
};

// Appends bytes to the file at path (created when missing) in one write, under an
// exclusive lock waited for as WaitForLock waits, so that every node can share one
// file line by line. A write that comes up short is cut back to where the bytes
// began, still under the lock, so the file never holds part of them. Returns 0, or
// the errno of the failure (ETIMEDOUT, EINTR as WaitForLock returns them).
int AppendWithLock(std::string_view path, std::string_view bytes);
// Replaces the file name with bytes so that every reader sees the old file or the
// new one whole: a temporary file (temp_prefix, by default "." and the door's name and
// "-", then "XXXXXX") in the same directory,
// the old file's mode and, where allowed, owner kept, synced, renamed over the name,
// the directory synced. A symbolic link is followed: its target is replaced. Returns
// 0 or the errno of the failure (the temporary file is then removed and name left as
// it was; a name that is not a regular file is kNotRegularFile).
int ReplaceFile(std::string_view name, std::string_view bytes, std::string_view temp_prefix = {});

// The steps of ReplaceFile, for a test that ends the process between them (Failed:
// a step failed and the temporary file is gone).
enum class ReplaceStep { TempMade, Written, Synced, Renamed, Done, Failed };
// Called after each step of every ReplaceFile; nullptr (the default): none.
void SetReplaceStepHook(void (*hook)(ReplaceStep));
// ReplaceFile's default start of its temporary file's name: "." and the door's
// name and "-" (six letters and digits follow).
std::string TemporaryPrefix();
// Removes the temporary file of a ReplaceFile under way, if there is one; safe in a
// signal handler.
void RemovePendingTemporary();
// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of a rewrite under way
// before they end the process as they would have (a tool's main calls it).
void RemoveTemporaryOnSignals();
// The temporary files of rewrites that were killed, in the directory of the file
// name: names ReplaceFile gives by default that no writer holds (each path as the
// directory gives it).
std::vector<std::string> StaleTemporaries(std::string_view name);
// Removes one of them, unless a writer took it meanwhile: 0, or errno (EBUSY).
int RemoveStaleTemporary(const std::string& path);
// Appends bytes to the file name (created when missing) and syncs it: 0 or errno.
int AppendToFile(std::string_view name, std::string_view bytes);
// Creates the file path, which must not exist, with mode (before the umask), holding
// bytes, synced with its directory: 0, or the errno of the failure (EEXIST when the
// name is taken), the file then removed.
int CreateNewFile(const std::string& path, std::string_view bytes, mode_t mode);

// The run-time error number for an errno (writing: ENOSPC is 101).
uint8_t RunErrorNumber(int err, bool writing);

// Raises the run-time error of err at a source location.
[[noreturn]] void RaiseIoError(int err, bool writing,
                               std::source_location w = std::source_location::current());

}  // namespace kit::base

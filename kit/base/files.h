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
// Whether the name (found as FileExists finds it) is a directory.
bool IsDirectory(std::string_view name);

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

  // One open attempt: the name resolved, the current share mode's lock taken.
  // Returns 0 or the errno of the failure (a lock held elsewhere is EACCES).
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
// exclusive lock waited for, so that every node can share one file line by line.
// Returns 0, or the errno of the failure.
int AppendWithLock(std::string_view path, std::string_view bytes);
// Replaces the file name with bytes so that every reader sees the old file or the
// new one whole: a temporary file in the same directory (the old file's mode kept),
// synced, renamed over the name, the directory synced. Returns 0 or the errno of
// the failure (the temporary file is then removed and name left as it was).
int ReplaceFile(std::string_view name, std::string_view bytes);
// The start of the name of ReplaceFile's temporary file (six letters and digits
// follow).
constexpr char kTemporaryPrefix[] = ".qorreq-";
// Removes the temporary file of a ReplaceFile under way, if there is one; safe in a
// signal handler.
void RemovePendingTemporary();
// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of a rewrite under way
// before they end the process as they would have (a tool's main calls it).
void RemoveTemporaryOnSignals();
// ReplaceFile's steps, for a test that interrupts it at each one.
enum class ReplaceStep { Created, Written, Synced, Renamed };
void SetReplaceStepHook(void (*hook)(ReplaceStep));
// The temporary files of rewrites that were killed, in the directory of the file
// name: ReplaceFile's names that no writer holds (each path as the directory gives
// it).
std::vector<std::string> StaleTemporaries(std::string_view name);
// Removes one of them, unless a writer took it meanwhile: 0, or errno (EBUSY).
int RemoveStaleTemporary(const std::string& path);
// Appends bytes to the file name (created when missing) and syncs it: 0 or errno.
int AppendToFile(std::string_view name, std::string_view bytes);

// The run-time error number for an errno (writing: ENOSPC is 101).
uint8_t RunErrorNumber(int err, bool writing);

// Raises the run-time error of err at a source location.
[[noreturn]] void RaiseIoError(int err, bool writing,
                               std::source_location w = std::source_location::current());

}  // namespace kit::base

// DOS files on Linux: case-blind names, sharing locks, bounded lock waits, checked operations.
#include "kit/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kit/base/clock.h"
#include "kit/base/door_identity.h"
#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/base/ticks.h"

namespace kit::base {

namespace {

ShareMode share_mode = ShareMode::Compat;
void (*replace_step_hook)(ReplaceStep) = nullptr;

// Opens path as a regular file: without blocking (a FIFO's open waits for its other
// end; a tty's for its carrier) and never as the controlling tty, then checked with
// fstat. Returns the descriptor, or -1 with err: a
// directory is EACCES (a reader would get one), anything else not a regular file
// kNotRegularFile (also a FIFO without a reader or a socket, which refuse the open).
int OpenRegular(const std::string& path, int flags, mode_t mode, int& err) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    err = errno == ENXIO ? kNotRegularFile : errno;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EACCES : kNotRegularFile;
    ::close(fd);
    return -1;
  }
  // O_NONBLOCK stays: a regular file's reads and writes take no notice of it (nor do
  // the locks, which say themselves whether they wait), so clearing it would only
  // cost a call on every open.
  return fd;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Looks for a directory entry matching base without regard to case.
std::string FindCaseBlind(const std::string& dir, const std::string& base) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, base.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// The case-blind search for a path whose exact spelling names nothing.
std::string ResolveMissing(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!dir.empty()) {
    // Each directory of the path may differ in case as well.
    std::string resolved_dir = ResolveName(dir);
    dir = resolved_dir;
  }
  // A name not found keeps its exact spelling, in the directory as found.
  std::string match = FindCaseBlind(slash == 0 ? "/" : dir, base);
  if (match.empty()) match = base;
  if (slash == std::string::npos) return match;
  return (slash == 0 ? std::string() : dir) + "/" + match;
}

// Stats the name as ResolveName finds it: the exact spelling is asked first, so a
// name that exists costs one call.
int StatName(std::string_view name, struct stat& st) {
  std::string path(name);
  if (stat(path.c_str(), &st) == 0) return 0;
  return stat(ResolveMissing(path).c_str(), &st);
}

}  // namespace

std::string ErrorText(int err) {
  if (err == kNotRegularFile) return "not a regular file";
  return std::strerror(err);
}

void SetShareMode(bool others_read, bool others_write) {
  if (others_read && others_write) {
    share_mode = ShareMode::DenyNone;
  } else if (others_read) {
    share_mode = ShareMode::DenyWrite;
  } else if (others_write) {
    share_mode = ShareMode::DenyRead;
  } else {
    share_mode = ShareMode::DenyReadWrite;
  }
}

void ResetShareMode() { share_mode = ShareMode::Compat; }

std::string ResolveName(std::string_view name) {
  std::string path(name);
  if (path.empty() || Exists(path)) return path;
  return ResolveMissing(path);
}

std::string MapDosPath(std::string_view dos_path) {
  std::string p(dos_path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    char drive = static_cast<char>(p[0] & ~0x20);
    std::string var = std::string("VUDUDA_DRIVE_") + drive;
    const char* root = std::getenv(var.c_str());
    std::string rest = p.substr(2);
    if (root != nullptr && *root != '\0') {
      std::string r(root);
      if (r.back() == '/' && !rest.empty() && rest.front() == '/') r.pop_back();
      if (r.back() != '/' && !rest.empty() && rest.front() != '/') r += '/';
      return r + rest;
    }
    return rest;
  }
  return p;
}

bool FileExists(std::string_view name) {
  if (name.empty()) return false;
  struct stat st {};
  return StatName(name, st) == 0 && !S_ISDIR(st.st_mode);
}

bool RegularFileExists(std::string_view name) {
  if (name.empty()) return false;
  struct stat st {};
  return StatName(name, st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(std::string_view name) {
  if (name.empty()) return false;
  struct stat st {};
  return StatName(name, st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListDirectory(std::string_view dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : std::string(dir).c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(d);
  return names;
}

bool ModifiedTime(std::string_view path, int64_t& nanos) {
  struct stat st {};
  if (stat(std::string(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  nanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

DosFile& DosFile::operator=(DosFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

DosFile::~DosFile() {
  if (fd_ >= 0) ::close(fd_);
}

int DosFile::Open(std::string_view name, Access access, bool create, bool truncate) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // An existing file is found without regard to case; a new one gets the exact name.
  // The exact spelling is tried first without creating anything: when it exists the
  // open is all it costs; otherwise the name is looked up as ResolveName does.
  int flags = access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
  if (truncate) flags |= O_TRUNC;
  std::string exact(name);
  int err = ENOENT;
  int fd = exact.empty() ? -1 : OpenRegular(exact, flags, kCreateMode, err);
  if (fd < 0) {
    // Only a name that is not there by its exact spelling is looked for otherwise;
    // one that is there but cannot be opened stays refused.
    if (err != ENOENT && err != ENOTDIR) return err;
    std::string path = ResolveName(exact);
    fd = OpenRegular(path, flags | (create ? O_CREAT : 0), kCreateMode, err);
    if (fd < 0) return err;
  }
  if (share_mode == ShareMode::DenyWrite || share_mode == ShareMode::DenyReadWrite ||
      share_mode == ShareMode::DenyRead) {
    struct flock lk {};
    lk.l_type = share_mode == ShareMode::DenyWrite ? F_RDLCK : F_WRLCK;
    lk.l_whence = SEEK_SET;
    if (lk.l_type == F_RDLCK && access == Access::Write) lk.l_type = F_WRLCK;
    if (lk.l_type == F_WRLCK && access == Access::Read) {
      // An exclusive lock needs write access to the description on Linux;
      // a reader that denies others still locks out writers.
      lk.l_type = F_RDLCK;
    }
    if (fcntl(fd, F_OFD_SETLK, &lk) != 0) {
      ::close(fd);
      return EACCES;
    }
  }
  fd_ = fd;
  return 0;
}

bool DosFile::OpenRetry(std::string_view name, Access access, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    int err = Open(name, access);
    if (err == 0) return true;
    // A missing file or directory stays missing, and a FIFO or device stays what it
    // is: only a lock is worth outlasting.
    if (err == ENOENT || err == ENOTDIR || err == kNotRegularFile) return false;
    // The pause goes through the kit's clock, so that tests can move it on.
    if (i + 1 < attempts) base::TheClock().Wait(nullptr, 0, 10);
  }
  return false;
}

ssize_t DosFile::Read(void* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

ssize_t DosFile::Write(const void* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd_, static_cast<const char*>(buf) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

int DosFile::Close() {
  if (fd_ < 0) return 0;
  int r = ::close(fd_);
  fd_ = -1;
  return r;
}

namespace {

// The wait for a lock held elsewhere runs in a helper thread blocked in F_OFD_SETLKW,
// which the kernel wakes the moment the lock is free; the waiting thread stays in a
// poll on the kit's clock, where the signal pipe and the bound reach it. Signals but
// the helper's own wake-up are blocked in the helper, so SIGHUP and SIGTERM go to
// the thread that polls.
struct LockHelper {
  int fd = -1;
  struct flock lk {};
  int done = -1;  // eventfd, written when the helper ends
  std::atomic<bool> cancel{false};
  int result = 0;
};

// The helper's wake-up: a handler that does nothing, installed without SA_RESTART,
// so that it breaks the blocked fcntl.
int WakeSignal() { return SIGRTMIN; }
void OnWake(int) {}

void* RunLockHelper(void* arg) {
  auto* h = static_cast<LockHelper*>(arg);
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, WakeSignal());
  pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
  int result = ECANCELED;
  while (!h->cancel.load()) {
    if (fcntl(h->fd, F_OFD_SETLKW, &h->lk) == 0) {
      result = 0;
      break;
    }
    if (errno != EINTR) {
      result = errno;
      break;
    }
  }
  h->result = result;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(h->done, &one, sizeof one);
  return nullptr;
}

// Whether the helper has ended, looking without waiting (or waiting ms for real).
bool HelperDone(const LockHelper& h, int ms) {
  pollfd p{h.done, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// The bound is counted on the kit's clock in slices of this, each followed by a
// look at the helper that may take real time, so that a clock that moves in steps
// (a test's) still leaves a real holder time to let go before the bound passes.
constexpr uint64_t kLockSliceMs = 50;
constexpr int kLockRealMs = 1;

// A signal waits to be acted on, or has ended the session already: the BBS wants
// the door gone, so no lock is waited for.
bool SignalEnds() { return SignalWaiting() || NotedEnd().reason == EndReason::Signal; }

}  // namespace

int WaitForLock(int fd, short type, int ms) {
  struct flock lk {};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lk) == 0) return 0;
  if (errno != EAGAIN && errno != EACCES) return errno;
  if (SignalEnds()) return EINTR;
  if (ms <= 0) return ETIMEDOUT;
  LockHelper h;
  h.fd = fd;
  h.lk = lk;
  h.done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (h.done < 0) return errno;
  static bool wake_installed = false;
  if (!wake_installed) {
    struct sigaction sa {};
    sa.sa_handler = OnWake;
    sigemptyset(&sa.sa_mask);
    sigaction(WakeSignal(), &sa, nullptr);
    wake_installed = true;
  }
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pthread_t thread;
  int started = pthread_create(&thread, nullptr, RunLockHelper, &h);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (started != 0) {
    ::close(h.done);
    return started;
  }
  int err = ETIMEDOUT;
  const uint64_t start = MsOfDay();
  for (;;) {
    uint64_t passed = MsSince(start);
    if (passed >= static_cast<uint64_t>(ms) || HelperDone(h, 0)) break;
    pollfd fds[2] = {{h.done, POLLIN, 0}, {SignalFd(), POLLIN, 0}};
    uint64_t slice = static_cast<uint64_t>(ms) - passed;
    TheClock().Wait(fds, fds[1].fd >= 0 ? 2 : 1,
                    static_cast<int>(slice < kLockSliceMs ? slice : kLockSliceMs));
    if (!HelperDone(h, kLockRealMs) && SignalEnds()) {
      err = EINTR;
      break;
    }
  }
  // The helper is woken until it sees the cancel (a wake-up sent just before it
  // blocks would be missed), then joined.
  h.cancel.store(true);
  while (!HelperDone(h, 0)) {
    pthread_kill(thread, WakeSignal());
    if (HelperDone(h, 1)) break;
  }
  pthread_join(thread, nullptr);
  ::close(h.done);
  if (h.result == 0 && err == EINTR) {
    lk.l_type = F_UNLCK;
    fcntl(fd, F_OFD_SETLK, &lk);
    return EINTR;
  }
  if (h.result == 0) return 0;  // taken, if only at the last moment
  // A lock let go just as the bound passed may have met the helper's wake-up.
  if (h.result == ECANCELED && err == ETIMEDOUT && fcntl(fd, F_OFD_SETLK, &lk) == 0) return 0;
  return h.result == ECANCELED ? err : h.result;
}

int AppendWithLock(std::string_view path, std::string_view bytes) {
  int err = 0;
  int fd = OpenRegular(std::string(path), O_WRONLY | O_APPEND | O_CREAT, kCreateMode, err);
  if (fd < 0) return err;
  err = WaitForLock(fd, F_WRLCK);
  // One write: O_APPEND puts it at the end, the lock keeps writers that append in
  // pieces (or over NFS) from landing inside it. Under the lock the end is where
  // these bytes begin, so a write cut short (a full disk, a size limit) is taken
  // back to there.
  if (err == 0) {
    const off_t start = ::lseek(fd, 0, SEEK_END);
    ssize_t r;
    do {
      r = ::write(fd, bytes.data(), bytes.size());
    } while (r < 0 && errno == EINTR);
    if (r < 0) err = errno;
    if (r >= 0 && static_cast<size_t>(r) < bytes.size()) err = ENOSPC;
    if (r > 0 && err != 0 && start >= 0) {
      while (::ftruncate(fd, start) != 0 && errno == EINTR) {
      }
    }
  }
  ::close(fd);
  return err;
}

bool DosFile::IsNamedBy(std::string_view name) const {
  struct stat open_st {
  }, named_st{};
  if (fd_ < 0 || fstat(fd_, &open_st) != 0) return false;
  if (StatName(name, named_st) != 0) return false;
  return open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
}

namespace {

// Writes all of bytes to fd: 0 or errno.
int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t r = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return ENOSPC;
    done += static_cast<size_t>(r);
  }
  return 0;
}

// Syncs the directory that holds path, so that a rename in it is on the disk.
int SyncDirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return err;
}

}  // namespace

void SetReplaceStepHook(void (*hook)(ReplaceStep)) { replace_step_hook = hook; }

namespace {

// Tells the test hook, when there is one, that a step of ReplaceFile is done.
void ReplaceStepDone(ReplaceStep step) {
  if (replace_step_hook != nullptr) replace_step_hook(step);
}

// The temporary file of the rewrite under way, for a signal handler to remove: its
// path is complete before the file exists and armed only while the file is ours.
struct PendingTemporary {
  char path[4096] = {};
  volatile sig_atomic_t armed = 0;
};
PendingTemporary pending_temporary;

// The signals that end a tool, held back while the pending temporary file changes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Whether a directory entry has the name ReplaceFile gives its temporary files.
bool IsTemporaryName(std::string_view base) {
  const std::string prefix = TemporaryPrefix();
  if (base.size() != prefix.size() + 6 || !base.starts_with(prefix)) return false;
  for (char c : base.substr(prefix.size())) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) return false;
  }
  return true;
}

// Whether nobody writes the temporary file at path: a writer holds its lock.
bool IsStale(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return stale;
}

// The file a name stands for: a symbolic link's target, else the name itself.
std::string LinkTarget(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string target(real);
  std::free(real);
  return target;
}

}  // namespace

int ReplaceFile(std::string_view name, std::string_view bytes, std::string_view temp_prefix) {
  const std::string path = LinkTarget(ResolveName(name));
  struct stat old_st {};
  const bool existed = stat(path.c_str(), &old_st) == 0;
  // A FIFO or a device is never put aside for a file.
  if (existed && !S_ISREG(old_st.st_mode))
    return S_ISDIR(old_st.st_mode) ? EISDIR : kNotRegularFile;
  size_t slash = path.find_last_of('/');
  std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                     (temp_prefix.empty() ? TemporaryPrefix() : std::string(temp_prefix)) +
                     "XXXXXX";
  if (temp.size() >= sizeof pending_temporary.path) return ENAMETOOLONG;
  int fd = -1;
  {
    SignalsHeld held;
    std::memcpy(pending_temporary.path, temp.c_str(), temp.size() + 1);
    fd = ::mkostemp(pending_temporary.path, O_CLOEXEC);
    if (fd < 0) return errno;
    pending_temporary.armed = 1;
  }
  temp = pending_temporary.path;
  // Its lock tells a check that looks for stale ones that it is being written (best
  // effort: a file system without locks still gets its rewrite).
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  ReplaceStepDone(ReplaceStep::TempMade);
  int err = 0;
  if (!existed) {
    // A new file gets the mode an ordinary create would give it.
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, kCreateMode & ~mask) != 0) err = errno;
  } else {
    // The owner first: a change of owner may clear the set-id bits the mode restores.
    // Nodes may run under another user of the same group; keeping the owner is best
    // effort, as only root may give a file away.
    if (::fchown(fd, old_st.st_uid, old_st.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), old_st.st_gid) != 0) {
      errno = 0;
    }
    if (::fchmod(fd, old_st.st_mode & 07777) != 0) err = errno;
  }
  if (err == 0) err = WriteAll(fd, bytes);
  if (err == 0) ReplaceStepDone(ReplaceStep::Written);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) ReplaceStepDone(ReplaceStep::Synced);
  {
    SignalsHeld held;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(temp.c_str());
    pending_temporary.armed = 0;
  }
  if (err != 0) {
    ReplaceStepDone(ReplaceStep::Failed);
    return err;
  }
  ReplaceStepDone(ReplaceStep::Renamed);
  err = SyncDirectoryOf(path);
  ReplaceStepDone(ReplaceStep::Done);
  return err;
}

std::string TemporaryPrefix() { return "." + DoorName() + "-"; }

void RemovePendingTemporary() {
  if (pending_temporary.armed) ::unlink(pending_temporary.path);
}

namespace {

// Removes the pending temporary file, then lets the signal end the process.
void OnEndingSignal(int sig) {
  RemovePendingTemporary();
  ::raise(sig);  // the handler was reset on entry: this ends the process
}

}  // namespace

void RemoveTemporaryOnSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnEndingSignal;
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

std::vector<std::string> StaleTemporaries(std::string_view name) {
  const std::string path = ResolveName(name);
  size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::vector<std::string> found;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    if (IsTemporaryName(e->d_name) && IsStale(dir + e->d_name)) found.push_back(dir + e->d_name);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

int RemoveStaleTemporary(const std::string& path) {
  if (!IsStale(path)) return EBUSY;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int AppendToFile(std::string_view name, std::string_view bytes) {
  const std::string path = ResolveName(name);
  int err = 0;
  int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_APPEND, kCreateMode, err);
  if (fd < 0) return err;
  err = WriteAll(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

int CreateNewFile(const std::string& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int err = WriteAll(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) err = SyncDirectoryOf(path);
  if (err != 0) ::unlink(path.c_str());
  return err;
}

uint8_t RunErrorNumber(int err, bool writing) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case kNotRegularFile:
      return 5;
    case EBADF:
      return 6;
    case EROFS:
      return 150;
    case ENOSPC:
    case EDQUOT:
      return writing ? 101 : 100;
    case EIO:
      return writing ? 101 : 100;
    case ENXIO:
    case ENODEV:
      return 152;
    case ESPIPE:
      return 156;
    case ENOMEM:
      return 203;
    default:
      return writing ? 101 : 100;
  }
}

void RaiseIoError(int err, bool writing, std::source_location w) {
  RaiseRunError(RunErrorNumber(err, writing), w.file_name(), static_cast<int>(w.line()));
}

void DosFile::CheckedReadExact(void* buf, size_t n, Where w) {
  if (fd_ < 0) RaiseRunError(103, w.file_name(), static_cast<int>(w.line()));
  size_t done = 0;
  while (done < n) {
    ssize_t r = Read(static_cast<char*>(buf) + done, n - done);
    if (r < 0) RaiseIoError(errno == EISDIR ? EACCES : errno, false, w);
    if (r == 0) RaiseRunError(100, w.file_name(), static_cast<int>(w.line()));
    done += static_cast<size_t>(r);
  }
}

size_t DosFile::CheckedRead(void* buf, size_t n, Where w) {
  if (fd_ < 0) RaiseRunError(103, w.file_name(), static_cast<int>(w.line()));
  ssize_t r = Read(buf, n);
  if (r < 0) RaiseIoError(errno == EISDIR ? EACCES : errno, false, w);
  return static_cast<size_t>(r);
}

void DosFile::CheckedWrite(const void* buf, size_t n, Where w) {
  if (fd_ < 0) RaiseRunError(103, w.file_name(), static_cast<int>(w.line()));
  if (Write(buf, n) < 0) RaiseIoError(errno, true, w);
}

void DosFile::CheckedSeek(off_t pos, Where w) {
  if (fd_ < 0) RaiseRunError(103, w.file_name(), static_cast<int>(w.line()));
  if (::lseek(fd_, pos, SEEK_SET) < 0) RaiseIoError(errno, false, w);
}

off_t DosFile::CheckedSize(Where w) {
  if (fd_ < 0) RaiseRunError(103, w.file_name(), static_cast<int>(w.line()));
  struct stat st {};
  if (fstat(fd_, &st) != 0) RaiseIoError(errno, false, w);
  return st.st_size;
}

int DosFile::Truncate(off_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  return ::ftruncate(fd_, size);
}

void DosFile::CheckedTruncate(off_t size, Where w) {
  if (fd_ < 0) RaiseRunError(103, w.file_name(), static_cast<int>(w.line()));
  if (::ftruncate(fd_, size) != 0) RaiseIoError(errno, true, w);
}

void DosFile::CheckedSync(Where w) {
  if (fd_ < 0) RaiseRunError(103, w.file_name(), static_cast<int>(w.line()));
  if (::fsync(fd_) != 0 && errno != EINVAL) RaiseIoError(errno, true, w);
}

void DosFile::CheckedClose(Where w) {
  if (fd_ < 0) RaiseRunError(103, w.file_name(), static_cast<int>(w.line()));
  if (Close() != 0) RaiseIoError(errno, true, w);
}

}  // namespace kit::base

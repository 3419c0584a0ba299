/*
 * Starts a door program on a pty or loopback socket, plays its caller and measures it by time,
 * processor use and system calls. WriteBoard and WriteNode prepare the directories the
 * constructor's setup names; the constructor then forks and execs the door. Send queues keys,
 * ServeLine moves bytes both ways without blocking, and WaitFor searches the received text from a
 * read mark that moves forward. For a traced door, TraceStep takes the place of poll(): it runs
 * the door from one stop to the next, and OnSyscallExit moves the counting window that CountUntil
 * and CountFor set up.
 */
#include "tests/bench/bench_door.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/drop_writer.h"

namespace bench {

// Cursor to row 13, column 31, then the colour. The match is byte for byte, so a change in how the
// door draws its menu needs a change here.
const std::string kMenuEnd = "\x1b[13;31H\x1b[0;36m";
// 23 fill bytes, then 23 separate one-column moves back to the field's start: 23 + 23 * 4 = 115
// bytes in all.
const std::string kFormFirstField = [] {
  std::string s(23, '\xFA');
  for (int i = 0; i < 23; ++i) s += "\x1b[1D";
  return s;
}();

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {

// Keeps the received text from growing without end over thousands of screens.
constexpr size_t kKeepReceived = 1 << 20;

// The flags already set are kept. ServeLine depends on this mode: its loops end when read() or
// write() reports that nothing more can be done now.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Calls that only some architectures have.
#ifdef SYS_poll
constexpr long kSysPoll = SYS_poll;
#else
// No system call has the number -1, so on such a machine the table entry and the test in
// PollCouldSleep stay in place without matching a real call.
constexpr long kSysPoll = -1;
#endif

struct NamedCall {
  long nr;
  const char* name;
};

// The calls a door is likely to make; others are shown by number.
constexpr NamedCall kNames[] = {
    {SYS_read, "read"},
    {SYS_write, "write"},
    {SYS_openat, "openat"},
    {SYS_close, "close"},
    {SYS_fstat, "fstat"},
    {SYS_newfstatat, "newfstatat"},
    {SYS_lseek, "lseek"},
    {SYS_mmap, "mmap"},
    {SYS_munmap, "munmap"},
    {SYS_mprotect, "mprotect"},
    {SYS_brk, "brk"},
    {SYS_ioctl, "ioctl"},
    {SYS_fcntl, "fcntl"},
    {kSysPoll, "poll"},
    {SYS_ppoll, "ppoll"},
    {SYS_writev, "writev"},
    {SYS_readv, "readv"},
    {SYS_pread64, "pread64"},
    {SYS_getdents64, "getdents64"},
    {SYS_rt_sigaction, "rt_sigaction"},
    {SYS_rt_sigprocmask, "rt_sigprocmask"},
    {SYS_clock_gettime, "clock_gettime"},
    {SYS_clock_nanosleep, "clock_nanosleep"},
    {SYS_nanosleep, "nanosleep"},
    {SYS_pipe2, "pipe2"},
    {SYS_dup3, "dup3"},
    {SYS_getpid, "getpid"},
    {SYS_kill, "kill"},
    {SYS_exit_group, "exit_group"},
    {SYS_getcwd, "getcwd"},
    {SYS_set_tid_address, "set_tid_address"},
    {SYS_set_robust_list, "set_robust_list"},
    {SYS_rseq, "rseq"},
    {SYS_prlimit64, "prlimit64"},
    {SYS_getrandom, "getrandom"},
    {SYS_futex, "futex"},
    {SYS_uname, "uname"},
    {SYS_ftruncate, "ftruncate"},
    {SYS_fsync, "fsync"},
    {SYS_fdatasync, "fdatasync"},
    {SYS_flock, "flock"},
    {SYS_statx, "statx"},
    {SYS_getuid, "getuid"},
    {SYS_geteuid, "geteuid"},
    {SYS_pselect6, "pselect6"},
    {SYS_readlinkat, "readlinkat"},
    {SYS_unlinkat, "unlinkat"},
    {SYS_renameat2, "renameat2"},
    {SYS_faccessat, "faccessat"},
#ifdef __x86_64__
    {SYS_access, "access"},
    {SYS_arch_prctl, "arch_prctl"},
    {SYS_dup2, "dup2"},
    {SYS_readlink, "readlink"},
    {SYS_unlink, "unlink"},
    {SYS_rename, "rename"},
    {SYS_select, "select"},
#endif
};

}  // namespace

// A linear search is enough, as names are looked up just for printing. A number not in the table,
// say 9999, comes out as "#9999".
std::string SyscallName(long nr) {
  for (const NamedCall& c : kNames) {
    if (c.nr == nr) return c.name;
  }
  return "#" + std::to_string(nr);
}

// The map hands over its pairs in order of call number, and the stable sort keeps that order among
// equal counts, so the same tally always prints the same text. An empty tally gives an empty
// string.
std::string SyscallTally::Breakdown() const {
  std::vector<std::pair<long, long>> v(by_number.begin(), by_number.end());
  std::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.second > b.second; });
  std::string s;
  for (auto& [nr, n] : v) {
    if (!s.empty()) s += ", ";
    s += SyscallName(nr) + " " + std::to_string(n);
  }
  return s;
}

// Each request is seven CRLF lines: caller, subject and five lines of text. The last of them is
// what ListScreenEnd looks for, so the two must change together. Binary mode keeps the line ends
// as written.
void WriteBoard(const std::string& dir, int count) {
  std::string data;
  for (int n = 1; n <= count; ++n) {
    std::string k = std::to_string(n);
    const std::string lines[7] = {"Caller " + k,
                                  "Subject of request " + k,
                                  "The first line of request " + k,
                                  "a second line",
                                  "a third line, a little longer than the others are",
                                  "a fourth line",
                                  "request " + k + " end"};
    for (const std::string& line : lines) data += line + "\r\n";
  }
  std::ofstream(dir + "/QOR!REQ.DAT", std::ios::binary) << data;
  std::ifstream in(QOR_SOURCE_DIR "/door/QOR!REQ.ANS", std::ios::binary);
  std::ofstream(dir + "/QOR!REQ.ANS", std::ios::binary) << in.rdbuf();
}

// The result of mkdir is not looked at, since the directory may be there from an earlier run; the
// drop files in it are then overwritten.
void WriteNode(const std::string& dir) {
  mkdir(dir.c_str(), 0755);
  tools::DemoCaller caller;
  caller.local_logon = false;
  std::ofstream(dir + "/PCEDOOR.DA1", std::ios::binary) << tools::MakeDoorInfo(caller);
  std::ofstream(dir + "/EXPRESS.CF1", std::ios::binary) << tools::MakeBoardConfig();
}

// For n = 3 this is a move to row 12, column 4, then "request 3 end" and a line end. The number
// makes the marker differ from screen to screen, so a wait for one request is not met by another's
// screen.
std::string ListScreenEnd(int n) { return "\x1b[12;4Hrequest " + std::to_string(n) + " end\r\n"; }

namespace {

// A TCP connection on loopback: the caller's end first, the door's second.
std::pair<int, int> LoopbackConnection() {
  // Both sides are made in this one thread. That works because connect() completes against the
  // listen queue, before accept4() is called.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so bind() picks a free one; getsockname() then writes it back into addr
  // for connect() to use.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = listener >= 0 && caller >= 0 &&
            bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  int door = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (listener >= 0) close(listener);
  if (door < 0) {
    if (caller >= 0) close(caller);
    throw std::runtime_error("no loopback connection");
  }
  return {caller, door};
}

}  // namespace

// On return the door has been forked, and a traced one is stopped just after its exec, before it
// has run any code of its own. It goes on only when WaitFor, CountUntil or CountFor steps it.
BenchDoor::BenchDoor(const DoorSetup& setup) : traced_(setup.traced) {
  if (setup.line == Line::Socket) {
    std::tie(master_, slave_) = LoopbackConnection();
    // The door's descriptor 3 reads as the same socket, for the tracer.
    char target[64];
    // The link's text names the socket itself and not the descriptor number, so IsLineFd can
    // compare it with the links of the door's own descriptors. readlink() adds no end byte, hence
    // the explicit length.
    std::string link = "/proc/self/fd/" + std::to_string(slave_);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    slave_name_ = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    SetNonBlocking(master_);
  } else {
    char name[128];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    slave_name_ = name;
    // Neither end may pass into the door by accident. A copy made with dup2() does not inherit the
    // flag, so the descriptors meant for the door still survive the exec.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    SetNonBlocking(master_);
    // Raw, as a BBS leaves a caller's line.
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
  }
  log_path_ = setup.node_dir + "/door.log";

  // Everything the child needs is made before the fork.
  std::string program = setup.program;
  const std::string com = setup.line == Line::Device  ? slave_name_
                          : setup.line == Line::Stdio ? std::string("stdio")
                                                      : std::string("fd:3");
  // putenv() keeps the pointer it is given, and argv points into strings too, so these objects
  // must live until execv().
  std::vector<std::string> env_strings = {"VUDUDA_COM1=" + com, "PCEXPRESS=" + setup.node_dir,
                                          "LC_ALL=C"};
  std::vector<std::string> options = setup.options;
  std::vector<char*> argv = {program.data(), const_cast<char*>("-N1")};
  for (std::string& option : options) argv.push_back(option.data());
  argv.push_back(nullptr);

  started_ = Now();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A session of its own parts the door from the benchmark's controlling terminal.
    setsid();
    if (chdir(setup.board_dir.c_str()) != 0) _exit(127);
    int log = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int in = setup.line == Line::Stdio ? slave_ : open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = setup.line == Line::Stdio ? slave_ : log;
    dup2(in, 0);
    dup2(out, 1);
    dup2(log, 2);
    if (setup.line == Line::Socket) {
      // dup2() of a descriptor onto itself does nothing and would leave close-on-exec set, so here
      // the flag is cleared by hand.
      if (slave_ == 3) {
        fcntl(3, F_SETFD, 0);
      } else {
        dup2(slave_, 3);
      }
    }
    for (auto& e : env_strings) putenv(e.data());
    // From here on a successful exec stops the child with SIGTRAP, which the parent waits for
    // below. Status 126 means tracing was refused; 127 means chdir or exec failed.
    if (setup.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Becomes readable when the door ends, so one poll() can watch the line and the process. If the
  // kernel refuses it the value is -1, and WaitFor asks Reap on every round instead.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (traced_) {
    // The door stops with SIGTRAP once its exec has succeeded.
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) {
      exited_ = true;
      throw std::runtime_error("the traced door did not start: " + Log());
    }
    // TRACESYSGOOD adds 0x80 to the signal of system-call stops, which is how TraceStep tells them
    // from a real SIGTRAP. EXITKILL ends the door if the benchmark dies first.
    ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  }
}

BenchDoor::~BenchDoor() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (pidfd_ >= 0) close(pidfd_);
  close(master_);
  close(slave_);
}

// Without block this is a single look, and a door still running leaves exited_ false. With block
// it goes round until the door's end has been collected, so no zombie stays behind.
void BenchDoor::Reap(bool block) {
  while (!exited_) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, (block ? 0 : WNOHANG) | __WALL);
    if (r < 0 && errno == EINTR) continue;
    if (r != pid_) return;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      exited_ = true;
      return;
    }
    // A stop of a traced door while it is being killed: let it go on to its end.
    if (traced_) ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
    if (!block) return;
  }
}

// Keys the line cannot take yet stay in pending_; later calls of ServeLine, made by WaitFor and
// TraceStep, send the rest.
void BenchDoor::Send(std::string_view keys) {
  pending_.append(keys);
  ServeLine();
}

// Reads what the door sent and writes what the caller still has to type, without
// blocking.
void BenchDoor::ServeLine() {
  char buf[65536];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    // Ends on an empty line as well as on a closed one or an error; the door's end is found
    // through its process, not here.
    if (n <= 0) break;
    received_.append(buf, static_cast<size_t>(n));
  }
  while (!pending_.empty()) {
    ssize_t n = write(master_, pending_.data(), pending_.size());
    if (n <= 0) break;
    // A write may take a part only: of ten keys with four taken, six stay for the next call.
    pending_.erase(0, static_cast<size_t>(n));
  }
}

void BenchDoor::SkipReceived() {
  ServeLine();
  received_.clear();
  mark_ = 0;
}

// The buffer is searched before anything is waited for, so a marker that has already arrived
// returns at once, and output read before the door ended is still found.
double BenchDoor::WaitFor(std::string_view marker, double timeout_s) {
  const double deadline = Now() + timeout_s;
  size_t from = mark_;  // where the search goes on from
  for (;;) {
    size_t at = received_.find(marker, from);
    if (at != std::string::npos) {
      mark_ = at + marker.size();
      // Cut only here, just past a match, so the text removed has been consumed and mark_ can
      // start again at zero.
      if (mark_ > kKeepReceived) {
        received_.erase(0, mark_);
        mark_ = 0;
      }
      return Now();
    }
    if (received_.size() >= marker.size()) {
      // Bytes already searched are not searched again, except for a tail one shorter than the
      // marker. With a marker of 4 and 10 bytes received the search goes on from 7, so a marker
      // split between two reads is found.
      from = std::max(from, received_.size() - marker.size() + 1);
    }
    if (exited_ || Now() > deadline) return -1;
    if (traced_) {
      if (!TraceStep()) return -1;
      continue;
    }
    // Room to write is asked for only while keys are pending; an idle line is nearly always
    // writable, and poll() would return at once each time.
    pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0},
                     {pidfd_, POLLIN, 0}};
    // Rounded up: with 0.4 ms left the cast gives 0, and the added 1 keeps poll() from spinning on
    // a zero timeout.
    int ms = static_cast<int>((deadline - Now()) * 1000) + 1;
    if (poll(fds, pidfd_ >= 0 ? 2 : 1, std::min(ms, 1000)) < 0 && errno != EINTR) return -1;
    ServeLine();
    if (pidfd_ < 0 || (fds[1].revents & POLLIN)) Reap(false);
  }
}

double BenchDoor::CpuSeconds() const {
  clockid_t clock;
  timespec ts{};
  if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long BenchDoor::VoluntarySwitches() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The name is 24 characters long, and atol() skips the blank after it. Matching at position 0
    // leaves out the nonvoluntary_ctxt_switches line.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
  }
  return -1;
}

std::string BenchDoor::Log() const {
  std::ifstream in(log_path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The tracer.

bool BenchDoor::IsLineFd(uint64_t fd) const {
  // The value is a raw register, so a descriptor of -1 arrives as a huge number and is turned away
  // before a path is built. Comparing link targets finds the line under whatever number the door
  // holds it.
  if (fd > 65535) return false;
  char target[256];
  std::string link = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 && std::string_view(target, static_cast<size_t>(n)) == slave_name_;
}

// Copies from the door's memory. The result may be shorter than n, and is empty when nothing could
// be read, so callers go by its size.
std::string BenchDoor::ReadTracee(uint64_t addr, size_t n) const {
  std::string bytes(n, '\0');
  iovec local{bytes.data(), n};
  iovec remote{reinterpret_cast<void*>(addr), n};
  ssize_t got = process_vm_readv(pid_, &local, 1, &remote, 1, 0);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// Lets the door run to its next system-call stop and handles it; false once the
// door has ended. The line is served at every stop, so the door never waits long
// for room to write.
bool BenchDoor::TraceStep() {
  if (exited_) return false;
  // Resuming also delivers the signal held back at the last stop; it is cleared next so that the
  // door gets it once.
  ptrace(PTRACE_SYSCALL, pid_, nullptr,
         reinterpret_cast<void*>(static_cast<long>(pending_signal_)));
  pending_signal_ = 0;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, __WALL);
  } while (r < 0 && errno == EINTR);
  ServeLine();
  if (r != pid_ || WIFEXITED(status) || WIFSIGNALED(status)) {
    exited_ = true;
    return false;
  }
  if (!WIFSTOPPED(status)) return true;
  if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
    // A signal for the door is passed on; event stops have none.
    if ((status >> 16) == 0) pending_signal_ = WSTOPSIG(status);
    return true;
  }
  __ptrace_syscall_info info{};
  if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
    return true;
  }
  // The kernel says whether this is an entry or an exit. Number and arguments are kept at entry
  // because the exit report carries only the result.
  if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
    entry_nr_ = info.entry.nr;
    std::copy(std::begin(info.entry.args), std::end(info.entry.args), entry_args_);
    if (window_ == Window::Counting) tally_->Add(static_cast<long>(entry_nr_));
  } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
    OnSyscallExit(info.exit.rval);
  }
  return true;
}

// A poll() or ppoll() with a timeout other than zero: one that may have slept, as
// against a look at the descriptors.
bool BenchDoor::PollCouldSleep() const {
  // The timeout is an int in the third argument. The cast drops the register's upper half, so -1,
  // an endless wait, counts as other than zero.
  if (static_cast<long>(entry_nr_) == kSysPoll) return static_cast<int>(entry_args_[2]) != 0;
  if (static_cast<long>(entry_nr_) != SYS_ppoll) return false;
  if (entry_args_[2] == 0) return true;  // no timeout at all
  std::string ts = ReadTracee(entry_args_[2], sizeof(timespec));
  if (ts.size() != sizeof(timespec)) return true;
  timespec t{};
  std::copy(ts.begin(), ts.end(), reinterpret_cast<char*>(&t));
  return t.tv_sec != 0 || t.tv_nsec != 0;
}

// The counting window opens at a read() that brings a key in and closes at the
// write that sends the marker's last byte.
void BenchDoor::OnSyscallExit(int64_t rval) {
  const long nr = static_cast<long>(entry_nr_);
  // Comes before the test of rval, because a poll that ran out its time returns 0 and must still
  // be counted.
  if (poll_returns_ != nullptr && PollCouldSleep()) ++*poll_returns_;
  if (rval <= 0) return;
  if (window_ == Window::AwaitKey && nr == SYS_read && IsLineFd(entry_args_[0])) {
    window_ = Window::Counting;
    // This read was entered while the window was still closed, so TraceStep did not count it; it
    // is added here by hand.
    tally_->Add(nr);
    return;
  }
  if (window_ != Window::Counting || (nr != SYS_write && nr != SYS_writev) ||
      !IsLineFd(entry_args_[0])) {
    return;
  }
  // Only the bytes the call really sent count, not those it was asked to send.
  size_t left = static_cast<size_t>(rval);
  if (nr == SYS_write) {
    window_bytes_ += ReadTracee(entry_args_[1], left);
  } else {
    size_t count = std::min<uint64_t>(entry_args_[2], 1024);
    std::string raw = ReadTracee(entry_args_[1], count * sizeof(iovec));
    for (size_t i = 0; i < raw.size() / sizeof(iovec) && left > 0; ++i) {
      iovec v{};
      std::copy_n(raw.data() + i * sizeof(iovec), sizeof(iovec), reinterpret_cast<char*>(&v));
      // With 10 bytes sent from buffers of 6 and 8, this takes 6 and then 4.
      size_t n = std::min(left, v.iov_len);
      window_bytes_ += ReadTracee(reinterpret_cast<uint64_t>(v.iov_base), n);
      left -= n;
    }
  }
  // The text gathers over the whole window, so a marker sent in several writes is seen at the one
  // that completes it. That write was counted at its entry.
  if (window_bytes_.find(marker_) != std::string::npos) window_ = Window::Done;
}

bool BenchDoor::CountUntil(std::string_view marker, SyscallTally& tally, bool from_exec,
                           double timeout_s) {
  if (!traced_) throw std::logic_error("CountUntil needs a traced door");
  const double deadline = Now() + timeout_s;
  tally_ = &tally;
  marker_ = marker;
  window_bytes_.clear();
  // With from_exec the window is open from the start, which matches the exec only if the door has
  // not been stepped yet.
  window_ = from_exec ? Window::Counting : Window::AwaitKey;
  while (window_ != Window::Done) {
    if (Now() > deadline || !TraceStep()) {
      window_ = Window::Off;
      return false;
    }
  }
  window_ = Window::Off;
  tally_ = nullptr;
  // The bytes are on the line by now; the read mark goes past them.
  return WaitFor(marker, deadline - Now()) >= 0;
}

void BenchDoor::CountFor(double seconds, SyscallTally& tally, long& poll_returns) {
  if (!traced_) throw std::logic_error("CountFor needs a traced door");
  tally_ = &tally;
  poll_returns_ = &poll_returns;
  window_ = Window::Counting;
  // An empty marker would not do: find() matches it at once, and the first write on the line would
  // end the counting.
  marker_.assign(1, '\0');  // never closes the window: the door sends no NUL here
  window_bytes_.clear();
  const double end = Now() + seconds;
  while (Now() < end && TraceStep()) {
  }
  // The pointers refer to the caller's variables, so they are dropped before the return; later
  // steps then no longer count into them.
  window_ = Window::Off;
  tally_ = nullptr;
  poll_returns_ = nullptr;
}

}  // namespace bench

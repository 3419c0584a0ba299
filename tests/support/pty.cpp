/*
 * Runs a program on a line whose far end the test holds, and collects what it sends. The
 * DoorProcess constructor builds the line and the capture channels, forks, and leaves the parent
 * with non-blocking ends. From then on Pump is the central step: it polls the open descriptors,
 * appends to received_, stdout_ and stderr_, and calls Reap when the child may have ended. The
 * waiting methods repeat Pump until their condition or deadline is met, and CollectAfterExit
 * fetches the remainder once exited_ is set. PtyPair, ReadBytes and WriteBytes serve tests that
 * need no child process.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/process.h"

namespace testing_support {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Never negative, because poll would take a negative timeout as no limit. Less than a whole
// millisecond left also gives 0.
int MsLeft(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The current flags are read first so that the others stay set.
void SetFlag(int fd, int flag) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | flag);
}

// Setting fd to -1 makes a second call harmless and marks the descriptor as gone for the checks
// elsewhere.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what waits on fd into sink; false once the other end has gone.
bool ReadAvailable(int fd, std::string& sink) {
  // fd must be non-blocking: the loop ends only when a read fails or reports the end, so a
  // blocking one would hang here when drained.
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<size_t>(n));
      continue;
    }
    // Nothing more for now, but the other end is still there. After EINTR some bytes may remain
    // for the next call.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // end of file, or EIO from a pty master whose slave has gone
  }
}

// Puts from at descriptor to in a child about to exec (clearing close-on-exec).
void MoveTo(int from, int to) {
  if (from == to) {
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the program
    // would start without this descriptor.
    fcntl(to, F_SETFD, 0);
  } else {
    dup2(from, to);
  }
}

}  // namespace

PtyPair::PtyPair() {
  char name[128];
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  name_ = name;
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  SetFlag(master_, O_NONBLOCK);
}

PtyPair::~PtyPair() {
  CloseFd(master_);
  CloseFd(slave_);
}

void PtyPair::CloseMaster() { CloseFd(master_); }

std::string ReadBytes(int fd, size_t n, int timeout_ms) {
  std::string got;
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, MsLeft(deadline)) <= 0) break;
    char buf[4096];
    // Never asks for more than is still missing, so later bytes stay in fd for the next reader.
    // With n = 5000 and 4096 bytes already read, this asks for 904.
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r > 0) {
      got.append(buf, static_cast<size_t>(r));
    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  return got;
}

// Writes first and polls only when there is no room. On false, a part of bytes may already have
// been written; empty bytes give true without touching fd.
bool WriteBytes(int fd, std::string_view bytes, int timeout_ms) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  while (!bytes.empty()) {
    ssize_t r = write(fd, bytes.data(), bytes.size());
    if (r > 0) {
      bytes.remove_prefix(static_cast<size_t>(r));
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, MsLeft(deadline)) <= 0) return false;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  }
  return true;
}

DoorProcess::DoorProcess(const DoorLaunch& launch) : kind_(launch.line) {
  // The terminal takes descriptors 0, 1 and 2, which these lines need for themselves.
  if (launch.terminal_rows > 0 &&
      (launch.line == LineKind::PtyStdio || launch.line == LineKind::PipeStdio ||
       launch.line == LineKind::SocketStdio)) {
    throw std::invalid_argument("a terminal needs a line other than standard input/output");
  }
  // The child's ends: the line as the door sees it, and the captured outputs.
  int child_in = -1, child_out = -1, child_fd3 = -1;
  std::string com;
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int terminal = -1;  // the terminal's slave, the door's standard input, output and error

  switch (launch.line) {
    case LineKind::PtyDevice:
    case LineKind::PtyStdio: {
      char name[128];
      int master = -1;
      if (openpty(&master, &slave_, name, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
      }
      fcntl(master, F_SETFD, FD_CLOEXEC);
      fcntl(slave_, F_SETFD, FD_CLOEXEC);
      SetFlag(master, O_NONBLOCK);
      // Done before the fork, so that the line is already raw when the door first sees it;
      // otherwise the pty would echo and edit early bytes.
      if (!launch.cooked_line) {
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
      }
      // Read after the change above, so a test can compare the settings the door leaves behind
      // with those it was given.
      tcgetattr(slave_, &initial_settings_);
      line_read_ = line_write_ = master;
      slave_name_ = name;
      if (launch.line == LineKind::PtyDevice) {
        com = slave_name_;
      } else {
        com = "stdio";
        child_in = child_out = slave_;
      }
      break;
    }
    case LineKind::PipeStdio: {
      int to_door[2], from_door[2];
      if (pipe2(to_door, O_CLOEXEC) != 0 || pipe2(from_door, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
      }
      child_in = to_door[0];
      child_out = from_door[1];
      line_write_ = to_door[1];
      line_read_ = from_door[0];
      // Non-blocking mode belongs to one end of the pipe, so the door's own ends stay blocking.
      SetFlag(line_write_, O_NONBLOCK);
      SetFlag(line_read_, O_NONBLOCK);
      com = "stdio";
      break;
    }
    case LineKind::SocketFd: {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        throw std::runtime_error("socketpair failed");
      }
      // One descriptor serves both directions; DropCarrier and the destructor must take care not
      // to close it twice.
      line_read_ = line_write_ = sv[0];
      SetFlag(sv[0], O_NONBLOCK);
      child_fd3 = sv[1];
      com = "fd:3";
      break;
    }
    case LineKind::SocketStdio: {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        throw std::runtime_error("socketpair failed");
      }
      line_read_ = line_write_ = sv[0];
      SetFlag(sv[0], O_NONBLOCK);
      child_in = child_out = sv[1];
      com = "stdio";
      break;
    }
  }
  if (launch.terminal_rows > 0) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(launch.terminal_rows);
    size.ws_col = static_cast<unsigned short>(launch.terminal_cols);
    // out_ becomes the terminal's master, so Pump gathers the screen output into stdout_ and
    // SendTerminal writes to the same descriptor.
    if (openpty(&out_, &terminal, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    fcntl(out_, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    has_terminal_ = true;
    child_in = child_out = terminal;
  } else if (launch.line != LineKind::SocketStdio && pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Still unset only for PtyDevice and SocketFd without a terminal, where standard output is
  // neither the line nor a screen.
  if (child_out < 0) {
    if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    child_out = out_pipe[1];
  }

  if (launch.hung_up) {
    if (slave_ >= 0) {
      CloseFd(line_read_);  // the slave stays open for the child to inherit
      // The same descriptor as line_read_, already closed, so it is only forgotten here.
      // DropCarrier is not used for a pty because it would close the slave too.
      line_write_ = -1;
    } else {
      DropCarrier();
    }
  }

  std::vector<std::string> argv_strings;
  argv_strings.push_back(launch.program.empty() ? DoorPath() : launch.program);
  argv_strings.insert(argv_strings.end(), launch.args.begin(), launch.args.end());

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The new session has no controlling terminal. TIOCSCTTY below needs that, and needs the
    // caller to lead its session.
    setsid();
    if (terminal >= 0) ioctl(terminal, TIOCSCTTY, 0);
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(127);
    if (child_in < 0) child_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Descriptor 3 first, so that moving the others cannot overwrite it.
    if (child_fd3 >= 0) MoveTo(child_fd3, 3);
    // Standard input goes first because, for SocketStdio, standard error is then copied from
    // descriptor 0.
    MoveTo(child_in, 0);
    MoveTo(child_out, 1);
    MoveTo(terminal >= 0 ? terminal : launch.line == LineKind::SocketStdio ? 0 : err_pipe[1], 2);
    // The user comes last: once root is given up, changing the groups would no longer be
    // permitted. Status 126 tells this failure from the 127 of chdir and execv.
    if (launch.run_as >= 0 &&
        (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(launch.run_as)) != 0 ||
         setuid(static_cast<uid_t>(launch.run_as)) != 0))
      _exit(126);
    setenv("VUDUDA_COM1", com.c_str(), 1);
    for (const std::string& e : launch.env) {
      auto eq = e.find('=');
      std::string name = e.substr(0, eq);
      // An entry with no equals sign unsets the name as well.
      if (eq == std::string::npos || eq + 1 == e.size()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), e.substr(eq + 1).c_str(), 1);
      }
    }
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    _exit(127);
  }

  // The parent keeps the pty slave (so the master never reads EIO before the door
  // opens it, and the test can read its settings) and closes the child's other ends.
  if (launch.line == LineKind::PipeStdio) {
    close(child_in);
    close(child_out);
  }
  if (launch.line == LineKind::SocketStdio) close(child_in);
  // The terminal's slave is not kept: once the door has gone, its master reads
  // what is left and then ends.
  if (child_fd3 >= 0) close(child_fd3);
  if (terminal >= 0) close(terminal);
  // With a write end still open here, the captured outputs would never reach their end.
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  // Without an output pipe, out_ keeps the terminal's master, or -1.
  if (out_pipe[0] >= 0) out_ = out_pipe[0];
  err_ = err_pipe[0];
  if (out_ >= 0) SetFlag(out_, O_NONBLOCK);
  if (err_ >= 0) SetFlag(err_, O_NONBLOCK);
  // A pidfd becomes readable when the child ends, so one poll can watch it beside the outputs. If
  // the call fails, pidfd_ is -1 and Pump checks at intervals instead.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

DoorProcess::~DoorProcess() {
  if (!exited_ && pid_ > 0) {
    // SIGKILL cannot be caught, so the blocking wait that follows ends, and no zombie is left.
    kill(pid_, SIGKILL);
    Reap(true);
  }
  // For a pty or socket both names hold the same descriptor, which must be closed once.
  if (line_write_ != line_read_) CloseFd(line_write_);
  CloseFd(line_read_);
  line_write_ = -1;
  CloseFd(slave_);
  CloseFd(out_);
  CloseFd(err_);
  CloseFd(pidfd_);
}

// Records the end of the child once; later calls return at once. wait4 is used because it also
// reports the child's resource use.
void DoorProcess::Reap(bool block) {
  if (exited_) return;
  int status = 0;
  rusage usage{};
  pid_t r;
  do {
    r = wait4(pid_, &status, block ? 0 : WNOHANG, &usage);
  } while (r < 0 && errno == EINTR);
  // Without block, 0 means the child is still running.
  if (r != pid_) return;
  exited_ = true;
  // Seconds and microseconds are added separately: 1.25 s user and 0.5 s system give 1 + 750000 /
  // 1e6 = 1.75.
  cpu_seconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
}

void DoorProcess::Pump(int timeout_ms) {
  pollfd fds[4];
  int n = 0;
  // Positions in fds, or -1 for a stream that is not polled this time; the entries are packed, so
  // a position changes from call to call.
  int line = -1, out = -1, err = -1, child = -1;
  if (line_read_ >= 0 && line_live_) fds[line = n++] = {line_read_, POLLIN, 0};
  if (out_ >= 0) fds[out = n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[err = n++] = {err_, POLLIN, 0};
  if (pidfd_ >= 0 && !exited_) fds[child = n++] = {pidfd_, POLLIN, 0};
  // Without a pidfd the child's end is looked for every 50 ms.
  int wait = pidfd_ < 0 && !exited_ && timeout_ms > 50 ? 50 : timeout_ms;
  if (poll(fds, static_cast<nfds_t>(n), wait) < 0) return;
  if (line >= 0 && fds[line].revents && !ReadAvailable(line_read_, received_)) {
    // Stops polling a line that has ended, which would otherwise wake every poll at once. The
    // descriptor stays open because it may also be line_write_.
    line_live_ = false;
  }
  // A line's pty master never ends (we hold its slave); a terminal's, a pipe or a
  // socket does.
  if (out >= 0 && fds[out].revents && !ReadAvailable(out_, stdout_)) CloseFd(out_);
  if (err >= 0 && fds[err].revents && !ReadAvailable(err_, stderr_)) CloseFd(err_);
  // With a pidfd, reaping waits for its event; without one it is tried on each pass.
  if (child >= 0 ? fds[child].revents != 0 : !exited_) Reap(false);
}

bool DoorProcess::Send(std::string_view bytes, int timeout_ms) {
  if (line_write_ < 0) return false;
  return WriteBytes(line_write_, bytes, timeout_ms);
}

bool DoorProcess::SendTerminal(std::string_view bytes, int timeout_ms) {
  if (!has_terminal_ || out_ < 0) return false;
  return WriteBytes(out_, bytes, timeout_ms);
}

bool DoorProcess::WaitFor(std::string_view text, int timeout_ms) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t at = received_.find(text, mark_);
    if (at != std::string::npos) {
      // With "ab>cd>" received, waiting for ">" moves the mark to 3, and waiting again moves it to
      // 6, so one match is not found twice.
      mark_ = at + text.size();
      return true;
    }
    if (exited_) {
      // The door may have written just before it ended, so the line is read once more before
      // giving up. If the text is there, the loop goes round to move the mark.
      CollectAfterExit(0);
      if (received_.find(text, mark_) == std::string::npos) return false;
      continue;
    }
    int left = MsLeft(deadline);
    if (left == 0) return false;
    Pump(left);
  }
}

// Counts from the start of received_, whatever the read mark is.
bool DoorProcess::WaitForBytes(size_t n, int timeout_ms) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  while (received_.size() < n) {
    if (exited_) {
      CollectAfterExit(0);
      return received_.size() >= n;
    }
    int left = MsLeft(deadline);
    if (left == 0) return false;
    Pump(left);
  }
  return true;
}

// Does not read the line: it returns what earlier waits gathered. received_ keeps its bytes.
std::string DoorProcess::TakeReceived() {
  std::string rest = received_.substr(mark_);
  mark_ = received_.size();
  return rest;
}

bool DoorProcess::WaitExit(int timeout_ms) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  while (!exited_) {
    int left = MsLeft(deadline);
    if (left == 0) return false;
    Pump(left);
  }
  // The outputs get whatever is left of the same deadline; running out here still returns true,
  // since the door has ended.
  CollectAfterExit(MsLeft(deadline));
  return true;
}

// bytes must not be empty, since its size is the divisor that wraps the position.
bool DoorProcess::FloodUntilExit(std::string_view bytes, int timeout_ms) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  size_t at = 0;
  while (!exited_) {
    int left = MsLeft(deadline);
    if (left == 0) return false;
    pollfd fds[2];
    int n = 0;
    if (line_write_ >= 0) fds[n++] = {line_write_, POLLOUT, 0};
    if (pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
    // Without a pidfd the child's end is looked for every 50 ms.
    poll(fds, static_cast<nfds_t>(n), pidfd_ < 0 && left > 50 ? 50 : left);
    // The line was added first, so it is entry 0 whenever line_write_ is open.
    if (line_write_ >= 0 && (fds[0].revents & POLLOUT) != 0) {
      // A socket's end must not kill the test with SIGPIPE once the door has gone.
      ssize_t w = kind_ == LineKind::SocketFd
                      ? send(line_write_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL)
                      : write(line_write_, bytes.data() + at, bytes.size() - at);
      // A short write resumes where it stopped: with 10 bytes and at = 7, writing 2 gives 9, and
      // writing 3 gives 0, the start again.
      if (w > 0) at = (at + static_cast<size_t>(w)) % bytes.size();
    }
    Reap(false);
  }
  CollectAfterExit(MsLeft(deadline));
  return true;
}

// After the exit: what is left on the line, and the outputs up to their end.
void DoorProcess::CollectAfterExit(int timeout_ms) {
  // No waiting is needed for the line: what the door wrote before ending is already there to read.
  if (line_read_ >= 0) ReadAvailable(line_read_, received_);
  // A process the door started may still hold an output open, so the wait for the end is bounded.
  // With 0 the loop is skipped and the reads below take what is there.
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  while ((out_ >= 0 || err_ >= 0) && MsLeft(deadline) > 0) Pump(MsLeft(deadline));
  if (out_ >= 0) ReadAvailable(out_, stdout_);
  if (err_ >= 0) ReadAvailable(err_, stderr_);
}

void DoorProcess::DropCarrier() {
  switch (kind_) {
    case LineKind::PtyDevice:
    case LineKind::PtyStdio:
      // Saves what has arrived before the master is closed, since it could not be read afterwards.
      if (line_read_ >= 0) ReadAvailable(line_read_, received_);
      CloseFd(line_read_);
      line_write_ = -1;
      CloseFd(slave_);
      break;
    case LineKind::PipeStdio:
      // The door reads the end of its input, while line_read_ stays open for its last output.
      CloseFd(line_write_);
      break;
    case LineKind::SocketFd:
    case LineKind::SocketStdio:
      // Closing would end both directions, so only writing is shut down and line_read_ goes on
      // receiving. Send then returns false because line_write_ is -1.
      if (line_write_ >= 0) shutdown(line_write_, SHUT_WR);
      line_write_ = -1;
      break;
  }
}

void DoorProcess::Signal(int sig) {
  // Once the child is reaped its number may belong to another process, so no signal is sent after
  // that.
  if (!exited_ && pid_ > 0) kill(pid_, sig);
}

}  // namespace testing_support

// A live caller's line for tests: a pty (or pipes, or a socket pair) whose far
// end the test holds, and the real door run as a child process on it.
//
// End-to-end use:
//
//   TempDir dir;                      // drop files written into it
//   DoorLaunch launch;
//   launch.args = {"-N1"};
//   launch.cwd = dir.path();
//   launch.env = {"PCEXPRESS=" + dir.path()};
//   DoorProcess door(launch);         // VUDUDA_COM1 names the pty slave
//   ASSERT_TRUE(door.WaitFor("Your choice"));   // bytes the door sent
//   door.Send("a");                             // bytes the caller types
//   door.DropCarrier();                         // the caller hangs up
//   ASSERT_TRUE(door.WaitExit());
//   EXPECT_EQ(door.ExitCode(), 99);
//
// Every wait has a generous timeout and reports failure instead of hanging; the
// destructor kills a door that is still running. Nothing here measures time.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Long enough for a slow, loaded machine; a test never depends on it being short.
constexpr int kLineTimeoutMs = 20000;

// A pty pair for in-process tests: the slave is the door's line, the master the
// caller. The master is non-blocking; both are close-on-exec.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  // The slave's device path, as VUDUDA_COM<n> would name it.
  const std::string& slave_name() const { return name_; }
  // The caller hangs up: the slave is hung up for everyone who has it open.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// Reads from a non-blocking fd until n bytes have arrived, the other end has gone,
// or timeout_ms passed; returns what arrived.
std::string ReadBytes(int fd, size_t n, int timeout_ms = kLineTimeoutMs);
// Writes all of bytes to a non-blocking fd, waiting for room; false when the
// other end has gone or timeout_ms passed.
bool WriteBytes(int fd, std::string_view bytes, int timeout_ms = kLineTimeoutMs);

// How the caller's line reaches the door.
enum class LineKind {
  PtyDevice,  // a pty slave named by VUDUDA_COM1; stdin /dev/null, stdout captured
  PtyStdio,   // the pty slave as stdin and stdout, VUDUDA_COM1=stdio
  PipeStdio,  // a pipe each way as stdin and stdout, VUDUDA_COM1=stdio
  SocketFd,   // one end of a socket pair as descriptor 3, VUDUDA_COM1=fd:3
  // One end of a socket pair as standard input, output and error (inetd, systemd's
  // Accept=yes), VUDUDA_COM1=stdio; nothing is captured.
  SocketStdio,
};

struct DoorLaunch {
  std::vector<std::string> args;  // after the program name, e.g. {"-N1"}
  std::string cwd;                // working directory (a TempDir's path); empty: ours
  // "NAME=value" entries applied after the line's own VUDUDA_COM1 (so a test can
  // override it); "NAME=" unsets NAME.
  std::vector<std::string> env;
  LineKind line = LineKind::PtyDevice;
  std::string program;  // empty: the door
  // The caller has already hung up when the door starts (see DropCarrier). A pty
  // slave named by path then cannot be opened at all.
  bool hung_up = false;
  // A pty starts raw, as a BBS leaves a caller's line, so bytes sent before the
  // door has the line pass unchanged; true leaves the pty's own (cooked) settings.
  bool cooked_line = false;
  // Rows of a terminal (a second pty, terminal_cols wide) given to the door as its
  // standard input, output and error and as its controlling terminal, as the
  // sysop's screen; 0: none. Only with a line that is not standard input/output.
  int terminal_rows = 0;
  int terminal_cols = 80;
  // The user (and group of the same number) the door runs as, as a BBS's service
  // user would (the test must be root); -1: the test's own.
  int run_as = -1;
};

// The door as a child process with the caller's line held by the test. The child
// runs in a session of its own, without a controlling terminal; its standard error
// (and its standard output, unless that is the line) is captured.
class DoorProcess {
 public:
  explicit DoorProcess(const DoorLaunch& launch);
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The caller types bytes; false when the line has gone or stays full.
  bool Send(std::string_view bytes, int timeout_ms = kLineTimeoutMs);
  // The sysop types bytes on the door's terminal (terminal_rows > 0 only).
  bool SendTerminal(std::string_view bytes, int timeout_ms = kLineTimeoutMs);

  // Waits until text has arrived on the line after the read mark, then moves the
  // mark past it; false on timeout or when the door ended without sending it.
  bool WaitFor(std::string_view text, int timeout_ms = kLineTimeoutMs);
  // Waits until n bytes in all have arrived on the line.
  bool WaitForBytes(size_t n, int timeout_ms = kLineTimeoutMs);
  // Everything the door has sent on the line so far.
  const std::string& Received() const { return received_; }
  // What the door had sent up to the end of the last text waited for.
  std::string_view ReceivedToMark() const { return std::string_view(received_).substr(0, mark_); }
  // The bytes after the read mark; the mark moves to the end.
  std::string TakeReceived();

  // Waits for the door to end, collecting what it still sends; false on timeout.
  bool WaitExit(int timeout_ms = kLineTimeoutMs);
  // The caller sends bytes over and over, as fast as the line takes them, and reads
  // nothing, until the door ends (true) or timeout_ms pass; what the door sent
  // meanwhile is left on the line unread.
  bool FloodUntilExit(std::string_view bytes, int timeout_ms = kLineTimeoutMs);
  bool Exited() const { return exited_; }
  // The exit status; -1 until it has exited, or when a signal ended it.
  int ExitCode() const { return exit_code_; }
  // The signal that ended it, 0 if none.
  int TermSignal() const { return term_signal_; }
  // Processor time (user and system) of its whole run, in seconds, once it ended.
  double CpuSeconds() const { return cpu_seconds_; }

  // The caller hangs up: a pty master is closed (nothing more is read from it);
  // the pipe to the door's input is closed and a socket is shut down for writing,
  // and what the door still sends on those is collected.
  void DropCarrier();
  // Sends a signal to the door.
  void Signal(int sig);

  // Captured standard output (empty when standard output is the line; with a
  // terminal, all the door wrote to it) and error (empty with a terminal).
  const std::string& Stdout() const { return stdout_; }
  const std::string& Stderr() const { return stderr_; }

  // The pty slave as the test holds it (for its settings); -1 without a pty.
  int slave_fd() const { return slave_; }
  const std::string& slave_name() const { return slave_name_; }
  // The pty's settings as the door found them.
  const termios& initial_settings() const { return initial_settings_; }

 private:
  // Serves the line, the captured outputs and the child's end for up to
  // timeout_ms, returning early after the first event.
  void Pump(int timeout_ms);
  void Reap(bool block);
  void CollectAfterExit(int timeout_ms);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int line_read_ = -1;     // the test reads what the door sent
  int line_write_ = -1;    // the test writes what the caller types
  bool line_live_ = true;  // line_read_ has not reached its end
  LineKind kind_;
  int slave_ = -1;
  std::string slave_name_;
  termios initial_settings_{};
  int out_ = -1, err_ = -1;
  std::string received_, stdout_, stderr_;
  size_t mark_ = 0;
  bool has_terminal_ = false;  // out_ is the master of the door's terminal
  bool exited_ = false;
  int exit_code_ = -1;
  int term_signal_ = 0;
  double cpu_seconds_ = 0;
};

}  // namespace testing_support

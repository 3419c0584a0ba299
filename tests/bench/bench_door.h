// The real door for the door-level benchmarks: started on a pty as a BBS starts
// it, the caller's side served by the benchmark, and, when asked for, every
// system call of the door seen through ptrace. Nothing here decides pass or fail.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Monotonic seconds.
double Now();

// System calls seen, by number.
struct SyscallTally {
  long total = 0;
  std::map<long, long> by_number;
  void Add(long nr) {
    ++total;
    ++by_number[nr];
  }
  // "poll 12, read 3, ..." most frequent first.
  std::string Breakdown() const;
};

// The name of a system call on this machine, or its number.
std::string SyscallName(long nr);

// How the caller's line reaches the door.
enum class Line {
  Device,  // VUDUDA_COM1 names the pty slave, which the door opens itself
  Stdio,   // the pty slave is the door's standard input and output, VUDUDA_COM1=stdio
  Socket,  // a TCP connection on loopback instead of a pty, the door's end as fd:3
};

struct DoorSetup {
  std::string program;    // the door binary
  std::string board_dir;  // working directory: QOR!REQ.DAT and QOR!REQ.ANS
  std::string node_dir;   // PCEXPRESS: the node's drop files; the door's log goes here too
  Line line = Line::Device;
  bool traced = false;               // under ptrace from its exec on
  std::vector<std::string> options;  // after -N1 ("--utf8")
};

// One door on one pty (or socket). The destructor kills a door that still runs.
class BenchDoor {
 public:
  explicit BenchDoor(const DoorSetup& setup);
  ~BenchDoor();
  BenchDoor(const BenchDoor&) = delete;
  BenchDoor& operator=(const BenchDoor&) = delete;

  pid_t pid() const { return pid_; }
  // Monotonic time taken just before the fork that execs the door.
  double started() const { return started_; }
  bool exited() const { return exited_; }

  // The caller types keys; they are written as the line takes them, while the
  // door's output is read, so a long type-ahead cannot stall either side.
  void Send(std::string_view keys);

  // Serves the line until marker has arrived after the read mark, then moves the
  // mark past it. Returns the monotonic time at which the read that completed it
  // returned, or a negative number on timeout or when the door ended first.
  double WaitFor(std::string_view marker, double timeout_s = 30);
  // Moves the read mark to the end of what has arrived.
  void SkipReceived();

  // Traced doors only. Serves the door and counts the system calls it enters from
  // the read() on the line that takes in the next key (or from the exec, with
  // from_exec, only as the first call) up to and including the write() or writev()
  // on the line that sends marker's last byte. False on timeout or an early end.
  bool CountUntil(std::string_view marker, SyscallTally& tally, bool from_exec = false,
                  double timeout_s = 60);
  // Traced doors only. Serves the door for seconds, counting every system call it
  // enters and how many times a poll() or ppoll() with a timeout other than zero
  // returned (a zero timeout only looks, it cannot sleep).
  void CountFor(double seconds, SyscallTally& tally, long& poll_returns);

  // Processor time (user and system) the door has used so far.
  double CpuSeconds() const;
  // voluntary_ctxt_switches from /proc: how many times the door went to sleep.
  long VoluntarySwitches() const;
  // What the door wrote to its standard output and error.
  std::string Log() const;

 private:
  enum class Window { Off, AwaitKey, Counting, Done };

  void ServeLine();
  bool TraceStep();
  bool IsLineFd(uint64_t fd) const;
  std::string ReadTracee(uint64_t addr, size_t n) const;
  void OnSyscallExit(int64_t rval);
  bool PollCouldSleep() const;
  void Reap(bool block);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
  std::string log_path_;
  bool traced_ = false;
  bool exited_ = false;
  double started_ = 0;
  std::string received_;  // what the door sent, less what lay well before the mark
  size_t mark_ = 0;
  std::string pending_;  // keys not yet written to the line

  // The tracer's state.
  int pending_signal_ = 0;
  uint64_t entry_nr_ = 0;
  uint64_t entry_args_[6] = {};
  Window window_ = Window::Off;
  SyscallTally* tally_ = nullptr;
  std::string marker_;
  std::string window_bytes_;  // line output inside the counting window
  long* poll_returns_ = nullptr;
};

// A board directory with count requests (and the shipped background), request n
// (1-based) ending its fifth text line with "request n end".
void WriteBoard(const std::string& dir, int count);
// A node directory (made if missing) with drop files for node 1.
void WriteNode(const std::string& dir);
// The last bytes of the list screen that shows request n.
std::string ListScreenEnd(int n);
// The last bytes of the menu.
extern const std::string kMenuEnd;
// The last bytes of the add form up to its first field's prompt.
extern const std::string kFormFirstField;

}  // namespace bench

// The real door run as a BBS runs it: drop files in a PCEXPRESS directory, the
// caller's line a pty whose master the test holds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tools/dropgen.h"

namespace door_test {

using Clock = std::chrono::steady_clock;

// The caller's end of a pty; the door opens the slave by its name.
class CallerLine {
 public:
  CallerLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("no pty");
    }
    slave_path_ = ptsname(master_);
    // Held open here as well, so the master never reads EIO between the door's
    // open and close of the line.
    slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~CallerLine() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  const std::string& SlavePath() const { return slave_path_; }

  // The caller types keys.
  void Send(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
      ssize_t n = write(master_, keys.data() + done, keys.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }

  // Reads what the door sends until needle appears after the previous match;
  // false when it has not come within timeout_ms, or alive says the door has gone.
  bool WaitFor(const std::string& needle, int timeout_ms = 20000,
               const std::function<bool()>& alive = {}) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool last_look = false;
    for (;;) {
      size_t at = received_.find(needle, mark_);
      if (at != std::string::npos) {
        mark_ = at + needle.size();
        return true;
      }
      if (last_look) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      // A door that has ended gets one more read for what it sent last.
      if (alive && !alive()) last_look = true;
      pollfd p{master_, POLLIN, 0};
      int ms = last_look ? 0 : std::min<int>(static_cast<int>(left.count()), 100);
      if (poll(&p, 1, ms) > 0) Drain();
    }
  }

  // Everything received so far, and up to the last match.
  const std::string& Received() const { return received_; }
  std::string UpToMark() const { return received_.substr(0, mark_); }

 private:
  void Drain() {
    char buf[4096];
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;
      received_.append(buf, static_cast<size_t>(n));
    }
  }

  int master_ = -1, slave_ = -1;
  std::string slave_path_;
  std::string received_;
  size_t mark_ = 0;
};

// A node of the BBS: its own PCEXPRESS directory with the drop files of node 1,
// the caller on COM1.
inline void WriteDropFiles(const std::string& pcexpress, bool local_logon) {
  mkdir(pcexpress.c_str(), 0755);
  tools::DemoCaller caller;
  caller.local_logon = local_logon;
  std::ofstream(pcexpress + "/PCEDOOR.DA1", std::ios::binary) << tools::MakeDoorInfo(caller);
  std::ofstream(pcexpress + "/EXPRESS.CF1", std::ios::binary) << tools::MakeBoardConfig();
}

// Puts the shipped background screen into the board's directory.
inline void InstallBackground(const testing_support::TempDir& board) {
  std::ifstream in(QOR_SOURCE_DIR "/door/QOR!REQ.ANS", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  board.Write("QOR!REQ.ANS", ss.str());
}

// build/qorreq -N1 started in the board's directory for one caller line.
class DoorProcess {
 public:
  DoorProcess(const std::string& board, const std::string& pcexpress, const std::string& line,
              const std::string& log) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(board.c_str()) != 0) _exit(127);
      int in = open("/dev/null", O_RDONLY);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      setenv("PCEXPRESS", pcexpress.c_str(), 1);
      setenv("VUDUDA_COM1", line.c_str(), 1);
      setenv("LC_ALL", "C", 1);
      std::string path = testing_support::DoorPath();
      execl(path.c_str(), path.c_str(), "-N1", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~DoorProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  // True while the door has not ended.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }

  // The exit code once the door has ended; -1 when it ends otherwise or not
  // within timeout_ms.
  int Wait(int timeout_ms = 30000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Running()) {
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return code_;
  }

 private:
  pid_t pid_ = -1;
  int code_ = -1;
};

}  // namespace door_test

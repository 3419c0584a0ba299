// The run time: Halt and run-time errors as unwinding, the exit chain, signals.
#include "kit/base/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

namespace kit::base {

PendingError Pending;
int ExitCode = 0;

namespace {

std::vector<ExitProc>& Chain() {
  static std::vector<ExitProc> chain;
  return chain;
}

volatile sig_atomic_t signal_seen = 0;
volatile sig_atomic_t last_signal = 0;
// The exit chain has begun.
bool ending = false;
int signal_pipe[2] = {-1, -1};

void OnSignal(int sig) {
  signal_seen = 1;
  last_signal = sig;
  if (signal_pipe[1] >= 0) {
    int saved = errno;
    char b = 1;
    [[maybe_unused]] ssize_t n = write(signal_pipe[1], &b, 1);
    errno = saved;
  }
}

// Descriptors 0 to 2 open on /dev/null where the BBS left them closed, so nothing
// the kit opens later (its signal pipe, a file) is mistaken for the caller's line
// or gets the console's lines written into it.
void FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = open("/dev/null", O_RDWR);
    if (got < 0) return;
    if (got > 2) {  // not the one just found closed: nothing more to fill
      close(got);
      return;
    }
  }
}

// Lost-carrier signals wake any poll through a self-pipe: a hang-up, a kill, an
// interrupt and a quit all end the session as a lost carrier, with the drop files
// and the line put back. SIGPIPE is ignored so a failed write shows up as an error
// on the line instead of killing the door; SIGXFSZ likewise, so a file-size limit
// is a write error.
void InstallSignals() {
  if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    signal_pipe[0] = signal_pipe[1] = -1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void SetPending(const RunError& e) {
  Pending.pending = true;
  Pending.error = e;
  ExitCode = e.number;
}

// Runs one step that may itself end the process; returns false when it did. Faults
// that arrive as exceptions become run-time errors without a location: out of memory
// 203, an index or length out of range 201, overflow 205, underflow 206, others 217.
template <typename F>
bool Guarded(F&& step) {
  try {
    step();
    return true;
  } catch (const HaltRequest& h) {
    ExitCode = h.code;
  } catch (const RunError& e) {
    SetPending(e);
  } catch (const std::bad_alloc&) {
    SetPending({203, 0, 0});
  } catch (const std::out_of_range&) {  // a checked index or position out of bounds
    SetPending({201, 0, 0});
  } catch (const std::length_error&) {
    SetPending({201, 0, 0});
  } catch (const std::overflow_error&) {
    SetPending({205, 0, 0});
  } catch (const std::underflow_error&) {
    SetPending({206, 0, 0});
  } catch (...) {
    SetPending({217, 0, 0});
  }
  return false;
}

}  // namespace

void Halt(int code) { throw HaltRequest{code}; }

uint16_t SourceHash(std::string_view file) {
  auto slash = file.find_last_of('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  uint32_t h = 2166136261u;  // FNV-1a folded to 16 bits
  for (unsigned char c : file) h = (h ^ c) * 16777619u;
  return static_cast<uint16_t>((h >> 16) ^ (h & 0xFFFF));
}

void RaiseRunError(uint8_t number, std::string_view file, int line) {
  throw RunError{number, SourceHash(file), static_cast<uint16_t>(line)};
}

void ChainExitProc(ExitProc proc) { Chain().push_back(std::move(proc)); }

ExitProc UnchainExitProc() {
  if (Chain().empty()) return {};
  ExitProc p = std::move(Chain().back());
  Chain().pop_back();
  return p;
}

int SignalFd() { return signal_pipe[0]; }

bool TakeSignal() {
  if (!signal_seen) return false;
  signal_seen = 0;
  if (signal_pipe[0] >= 0) {
    char buf[16];
    while (read(signal_pipe[0], buf, sizeof buf) > 0) {
    }
  }
  return true;
}

bool SignalWaiting() { return signal_seen != 0; }

int LastSignal() { return last_signal; }

std::string SignalName(int sig) {
  if (sig == SIGHUP) return "SIGHUP";
  if (sig == SIGTERM) return "SIGTERM";
  return "signal " + std::to_string(sig);
}

bool ProgramEnding() { return ending; }

int RunProgram(const std::function<void()>& init, const std::function<void()>& body) {
  ExitCode = 0;
  Pending = {};
  ending = false;
  FillStandardDescriptors();
  InstallSignals();
  if (Guarded(init)) {
    Guarded(body);
  }
  RunExitChain();
  return ExitCode & 0xFF;
}

void RunExitChain() {
  // The chain: each procedure once, newest first; a Halt inside one ends only that one.
  ending = true;
  while (!Chain().empty()) {
    ExitProc p = UnchainExitProc();
    Guarded([&] { p(); });
  }
}

void BeginProgram() {
  ExitCode = 0;
  Pending = {};
  ending = false;
  FillStandardDescriptors();
  InstallSignals();
}

void RunStepOrExit(const std::function<void()>& step) {
  if (ending) return;  // an exit procedure called back: the chain is running already
  if (Guarded(step)) return;
  EndProgram(ExitCode);
}

void EndProgram(int code) {
  if (!ending) {
    ExitCode = code;
    RunExitChain();
  }
  std::exit(ExitCode & 0xFF);
}

}  // namespace kit::base

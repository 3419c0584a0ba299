// Processor time of a node that idles in WaitKey for ten seconds with a pty as the
// caller's line: a child process waits for a key, the parent sends one after the
// idle time, and the child reports the processor and wall time of its wait and how
// often it woke (voluntary context switches). Served: the node also serves its local
// screen to monitors, none of which attaches.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kit/console/monitor.h"
#include "kit/console/monitor_wire.h"

#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/input/keys.h"
#include "kit/input/wait_key.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"
#include "kit/session/session.h"

namespace {

constexpr int kIdleSeconds = 10;

double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The child: a remote session on the pty slave, opened by the host's own line
// layer as a BBS would name it, that waits for one key.
[[noreturn]] void IdleNode(int slave, int report, bool served) {
  using namespace kit;
  setenv("VUDUDA_COM1", ttyname(slave), 1);
  double times[3] = {0, 0, 0};
  char board[] = "/tmp/idlebench.XXXXXX";
  // A board of its own (the socket's directory goes by the working directory).
  if (served && (mkdtemp(board) == nullptr || chdir(board) != 0)) _exit(4);
  base::RunProgram(session::InitialiseLayers, [&] {
    base::Session.LocalMode = false;
    base::Session.CarrierCheck = true;
    base::Session.TimeLimitOn = false;
    serial::Port = serial::OpenPort(0, 5000, 5000);
    serial::Modem = serial::InitModem(serial::Port);
    std::string problem;
    if (served && !console::ServeMonitor("idlebench", 1, problem)) _exit(3);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall = Seconds(CLOCK_MONOTONIC);
    input::WaitKey();
    times[0] = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    times[1] = Seconds(CLOCK_MONOTONIC) - wall;
    getrusage(RUSAGE_SELF, &after);
    times[2] = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw);
    console::StopMonitor();
  });
  if (served) {
    // The board's directory went with the socket; the door's goes when no other run has one.
    rmdir((kit::console::wire::SocketRoot() + "/idlebench").c_str());
    if (chdir("/") == 0) rmdir(board);
  }
  [[maybe_unused]] ssize_t n = write(report, times, sizeof times);
  _exit(0);
}

void BM_IdleWaitKey(benchmark::State& state) {
  const bool served = state.range(0) != 0;
  for (auto _ : state) {
    int master = -1, slave = -1, report[2];
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(report) != 0) {
      state.SkipWithError("no pty");
      return;
    }
    pid_t pid = fork();
    if (pid == 0) {
      close(master);
      close(report[0]);
      IdleNode(slave, report[1], served);
    }
    close(slave);
    close(report[1]);
    timespec idle{kIdleSeconds, 0};
    nanosleep(&idle, nullptr);
    [[maybe_unused]] ssize_t w = write(master, "x", 1);
    double times[3] = {0, 0, 0};
    ssize_t got = read(report[0], times, sizeof times);
    waitpid(pid, nullptr, 0);
    close(report[0]);
    close(master);
    if (got != sizeof times || times[1] <= 0) {
      state.SkipWithError("the idle node did not report");
      return;
    }
    state.counters["cpu_ms"] = times[0] * 1000;
    state.counters["wait_s"] = times[1];
    state.counters["cpu_percent"] = times[0] / times[1] * 100;
    state.counters["wakeups"] = times[2];
  }
}

BENCHMARK(BM_IdleWaitKey)
    ->ArgName("served")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Processor time of a door whose telnet client floods it with requests it must
// refuse and never reads, beside a door idle at its menu over the same seconds, in
// one run: both real doors (build/qorreq, or $QORREQ_BENCH_DOOR) on a socket with
// --telnet; the flood starts once both show their menu. The flooded door's time runs
// until it ends (a line that takes nothing for a minute ends the session) or the
// seconds pass; the idle one's over all of them.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/door/board_files.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace {

using testing_support::DoorLaunch;
using testing_support::DoorProcess;
using testing_support::TempDir;

const std::string kMenuReady = "\x1b[13;31H\x1b[0;36m";

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A running process's processor time so far, in seconds (/proc/PID/schedstat).
double CpuSoFar(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e9;
}

// A door on its own board and node, at its menu.
struct Node {
  TempDir board, node;
  std::unique_ptr<DoorProcess> door;

  bool Start() {
    door_test::InstallBackground(board);
    door_test::WriteDropFiles(node.path(), false);
    DoorLaunch launch;
    if (const char* d = std::getenv("QORREQ_BENCH_DOOR"); d != nullptr && *d != 0) {
      launch.program = d;
    }
    launch.args = {"-N1", "--telnet"};
    launch.cwd = board.path();
    launch.env = {"PCEXPRESS=" + node.path(), "LC_ALL=C", "QORREQ_LOG="};
    launch.line = testing_support::LineKind::SocketFd;
    door = std::make_unique<DoorProcess>(launch);
    return door->WaitFor(kMenuReady);
  }
};

void BM_TelnetFloodBesideIdle(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "\xFF\xFD\x63";  // IAC DO 99, refused each time
  for (auto _ : state) {
    Node idle, flooded;
    if (!idle.Start() || !flooded.Start()) {
      state.SkipWithError("a door did not reach its menu");
      return;
    }
    const double idle_from = CpuSoFar(idle.door->pid());
    const double flood_from = CpuSoFar(flooded.door->pid());
    const double start = Now();
    const bool ended = flooded.door->FloodUntilExit(flood, static_cast<int>(seconds * 1000));
    const double flood_lasted = Now() - start;
    const double flood_cpu = ended ? flooded.door->CpuSeconds() - flood_from
                                   : CpuSoFar(flooded.door->pid()) - flood_from;
    // The idle door's window is the whole of the seconds, whenever the flood ended.
    while (Now() - start < seconds) {
      timespec pause{0, 100000000};
      nanosleep(&pause, nullptr);
    }
    const double idle_cpu = CpuSoFar(idle.door->pid()) - idle_from;
    state.counters["flood_cpu_ms"] = flood_cpu * 1000;
    state.counters["idle_cpu_ms"] = idle_cpu * 1000;
    state.counters["flood_lasted_s"] = flood_lasted;
    state.counters["flood_exit"] = ended ? flooded.door->ExitCode() : -1;
    state.counters["over_idle_percent"] = (flood_cpu - idle_cpu) / seconds * 100;
  }
}

BENCHMARK(BM_TelnetFloodBesideIdle)
    ->ArgName("seconds")
    ->Arg(90)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Sixty-four nodes saving a request at the same moment, against the floor of 64
// processes that each append a record under a blocking lock and sync it, in turn
// in every iteration: every node is a process released at once through a pipe; the
// time is from the release until the last one has ended. The door's save (StoreRequest: the append
// without its display) waits in the kit's lock wait; the floor in a plain F_OFD_SETLKW. Both run on
// the same file system (the current directory, or $QORREQ_BENCH_DIR).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "door/request_file.h"

namespace {

constexpr int kNodes = 64;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One request as the door stores it, 7 lines of node n's letter.
std::string RecordOf(int n) {
  std::string r;
  for (int i = 0; i < 7; ++i)
    r += std::string(i < 2 ? 23 : 73, static_cast<char>('A' + n % 26)) + "\r\n";
  return r;
}

// The floor: open, blocking lock, one write, sync, close.
void BlockingAppend(const std::string& path, int n) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  struct flock lk {};
  lk.l_type = F_WRLCK;
  if (fd < 0 || fcntl(fd, F_OFD_SETLKW, &lk) != 0) _exit(1);
  const std::string r = RecordOf(n);
  if (write(fd, r.data(), r.size()) != static_cast<ssize_t>(r.size()) || fsync(fd) != 0) _exit(2);
  close(fd);
}

// The door's save of node n's request.
void DoorSave(const std::string& path, int n) {
  door::DataFileName = path;
  door::RequestRecord = {};
  const char letter = static_cast<char>('A' + n % 26);
  door::RequestRecord.Author = door::RequestRecord.Subject = std::string(23, letter);
  for (std::string& line : door::RequestRecord.Text) line = std::string(73, letter);
  try {
    door::StoreRequest();
  } catch (...) {
    _exit(3);
  }
}

// Forks the nodes, lets them go at once, waits for all: seconds from the release.
double RunNodes(const std::string& path, bool door_save, bool& all_ok) {
  int go[2], ready[2];
  if (pipe(go) != 0 || pipe(ready) != 0) return -1;
  std::vector<pid_t> nodes;
  for (int n = 0; n < kNodes; ++n) {
    pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      close(ready[0]);
      char b = 1;
      [[maybe_unused]] ssize_t w = write(ready[1], &b, 1);
      [[maybe_unused]] ssize_t r = read(go[0], &b, 1);  // the release: end of file
      if (door_save) {
        DoorSave(path, n);
      } else {
        BlockingAppend(path, n);
      }
      _exit(0);
    }
    nodes.push_back(pid);
  }
  close(go[0]);
  close(ready[1]);
  for (int n = 0; n < kNodes; ++n) {
    char b;
    if (read(ready[0], &b, 1) != 1) break;
  }
  close(ready[0]);
  const double start = Now();
  close(go[1]);
  all_ok = true;
  for (pid_t pid : nodes) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) all_ok = false;
  }
  return Now() - start;
}

// One round of 64 nodes of a kind on a fresh file: seconds, or -1 when a node did
// not store its request whole.
double Round(const std::string& path, bool door_save) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  close(fd);
  bool ok = false;
  const double seconds = RunNodes(path, door_save, ok);
  struct stat st {};
  stat(path.c_str(), &st);
  return ok && st.st_size == static_cast<off_t>(kNodes * RecordOf(0).size()) ? seconds : -1;
}

// Each iteration runs the floor and the door's saves in turn, so that both meet the
// same load on the machine and its disk; the counters are their means and ratio.
void BM_SixtyFourSaves(benchmark::State& state) {
  const char* dir_env = std::getenv("QORREQ_BENCH_DIR");
  std::string dir = std::string(dir_env != nullptr ? dir_env : ".") + "/lockbench.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no directory");
    return;
  }
  const std::string path = dir + "/QOR!REQ.DAT";
  double floor_total = 0, door_total = 0;
  for (auto _ : state) {
    const double floor = Round(path, false);
    const double door = Round(path, true);
    if (floor < 0 || door < 0) {
      state.SkipWithError("a node did not store its request");
      break;
    }
    floor_total += floor;
    door_total += door;
    state.SetIterationTime(door);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_total / n * 1000;
  state.counters["door_ms"] = door_total / n * 1000;
  state.counters["door_per_floor"] = door_total / floor_total;
  unlink(path.c_str());
  rmdir(dir.c_str());
}

BENCHMARK(BM_SixtyFourSaves)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Figures of real door binaries over a pty, side by side: the caller is the pty
// master held here, the door runs on the slave exactly as a BBS starts it.
//
//   door_bench [options] [DOOR...]
//
// Each DOOR is a door binary (default: $QORREQ_BENCH_DOOR, several separated by
// ':', else the door of this build tree). Every figure is taken for each door in
// turn before the next figure, so drift of the machine hits all of them alike.
// A plain main rather than Google Benchmark: the figures are counts, percentiles
// and rates of a child process, and the point is one column per binary.
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/bench/bench_door.h"
#include "tests/support/process.h"

namespace {

using bench::BenchDoor;
using bench::DoorSetup;
using bench::Now;
using bench::SyscallTally;
using testing_support::TempDir;

struct Options {
  std::vector<std::string> doors;
  std::vector<std::string> only;  // figure names; empty: all
  bench::Line line = bench::Line::Device;
  double seconds = 10;  // idle figures
  int nodes = 100;
  int screens = 2000;
  int redraws = 200;
  int runs = 50;
  int pings = 500;
  bool detail = false;  // the system calls by name under each count
};

// One row of a figure: what it is, its unit, its value.
struct Value {
  std::string label;
  std::string unit;
  double value;
  std::string detail;
};
using Values = std::vector<Value>;

// A board and one node, removed at the end.
struct Scene {
  TempDir board, node;
  explicit Scene(int requests) {
    bench::WriteBoard(board.path(), requests);
    bench::WriteNode(node.path());
  }
  DoorSetup Setup(const Options& o, const std::string& door, bool traced = false) const {
    return DoorSetup{door, board.path(), node.path(), o.line, traced, {}};
  }
};

[[noreturn]] void Fail(const BenchDoor& door, const std::string& what) {
  throw std::runtime_error(what + "; the door's log: " + door.Log());
}

void Wait(BenchDoor& door, const std::string& marker, const char* what, double timeout_s = 30) {
  if (door.WaitFor(marker, timeout_s) < 0) Fail(door, std::string("no ") + what);
}

void SleepSeconds(double s) {
  timespec ts{static_cast<time_t>(s), static_cast<long>((s - std::floor(s)) * 1e9)};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Nearest-rank percentile of samples (sorted here).
double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[rank == 0 ? 0 : rank - 1];
}

// 1. System calls the door enters for each screen, counted with ptrace from the
// read() that takes the key in to the write() that sends the screen's last byte
// (the start-up menu: from the exec). Two traced runs: menu and list, then form.
Values SyscallsPerScreen(const Options& o, const std::string& door) {
  Scene scene(3);
  SyscallTally start, redraw, list_first, list_next, form;
  {
    BenchDoor d(scene.Setup(o, door, true));
    if (!d.CountUntil(bench::kMenuEnd, start, true)) Fail(d, "menu at start-up");
    d.Send("x");  // not a menu key: the menu is drawn again
    if (!d.CountUntil(bench::kMenuEnd, redraw)) Fail(d, "menu redraw");
    d.Send("l");
    if (!d.CountUntil(bench::ListScreenEnd(1), list_first)) Fail(d, "first list screen");
    d.Send("\r");
    if (!d.CountUntil(bench::ListScreenEnd(2), list_next)) Fail(d, "second list screen");
  }
  {
    BenchDoor d(scene.Setup(o, door, true));
    SyscallTally ignored;
    if (!d.CountUntil(bench::kMenuEnd, ignored, true)) Fail(d, "menu at start-up");
    d.Send("a");
    if (!d.CountUntil(bench::kFormFirstField, form)) Fail(d, "add form");
  }
  auto row = [](const char* label, const SyscallTally& t) {
    return Value{label, "calls", static_cast<double>(t.total), t.Breakdown()};
  };
  return {row("syscalls: menu at start-up (exec to last byte)", start),
          row("syscalls: menu redraw (unknown key)", redraw),
          row("syscalls: first list screen (l)", list_first),
          row("syscalls: next list screen (ENTER)", list_next),
          row("syscalls: add form to first field (a)", form)};
}

// 2 and 3. Many list screens with every ENTER typed ahead: the door's processor
// time and the wall time from "l" to the last screen's last byte, per screen.
Values ListScreens(const Options& o, const std::string& door) {
  Scene scene(o.screens);
  BenchDoor d(scene.Setup(o, door));
  Wait(d, bench::kMenuEnd, "menu");
  const double cpu0 = d.CpuSeconds(), t0 = Now();
  d.Send("l" + std::string(static_cast<size_t>(o.screens - 1), '\r'));
  const double t1 = d.WaitFor(bench::ListScreenEnd(o.screens), 300);
  if (t1 < 0) Fail(d, "last list screen");
  const double cpu = d.CpuSeconds() - cpu0;
  return {{"processor time per list screen", "us", cpu / o.screens * 1e6, ""},
          {"list screens per second (typed ahead)", "screens/s", o.screens / (t1 - t0), ""}};
}

// The p50 and p90 rows of a latency, door by door, from each door's times in ms.
std::vector<Values> Latencies(const std::string& name, const std::vector<std::vector<double>>& ms) {
  std::vector<Values> out;
  for (const auto& m : ms) {
    out.push_back({{name + " p50", "ms", Percentile(m, 0.5), ""},
                   {name + " p90", "ms", Percentile(m, 0.9), ""}});
  }
  return out;
}

// 4. Menu redraw latency: a key that is no menu key, sent with the door asleep at
// the menu, to the menu's last byte arriving. The doors take turns, one redraw each,
// so that a change in the machine's load falls on all of them alike.
std::vector<Values> MenuRedrawLatency(const Options& o, const std::vector<std::string>& doors) {
  std::vector<std::unique_ptr<Scene>> scenes;
  std::vector<std::unique_ptr<BenchDoor>> running;
  for (const std::string& door : doors) {
    scenes.push_back(std::make_unique<Scene>(3));
    running.push_back(std::make_unique<BenchDoor>(scenes.back()->Setup(o, door)));
  }
  for (auto& d : running) Wait(*d, bench::kMenuEnd, "menu");
  std::vector<std::vector<double>> ms(doors.size());
  for (int i = 0; i < o.redraws; ++i) {
    for (size_t k = 0; k < running.size(); ++k) {
      BenchDoor& d = *running[k];
      SleepSeconds(0.01);
      d.SkipReceived();
      const double t0 = Now();
      d.Send("x");
      const double t1 = d.WaitFor(bench::kMenuEnd);
      if (t1 < 0) Fail(d, "menu redraw");
      ms[k].push_back((t1 - t0) * 1000);
    }
  }
  return Latencies("menu redraw latency", ms);
}

// 5. A node idle at the menu: its system calls, and the returns of the polls that
// could sleep, per second under ptrace; then, untraced, how often it goes to sleep (voluntary
// context switches) and its share of a core.
Values IdleWakeUps(const Options& o, const std::string& door) {
  Scene scene(3);
  SyscallTally calls;
  long polls = 0;
  double traced_s = 0;
  {
    BenchDoor d(scene.Setup(o, door, true));
    Wait(d, bench::kMenuEnd, "menu");
    const double t0 = Now();
    d.CountFor(o.seconds, calls, polls);
    traced_s = Now() - t0;
  }
  BenchDoor d(scene.Setup(o, door));
  Wait(d, bench::kMenuEnd, "menu");
  SleepSeconds(0.5);
  const long v0 = d.VoluntarySwitches();
  const double cpu0 = d.CpuSeconds(), t0 = Now();
  SleepSeconds(o.seconds);
  const double wall = Now() - t0;
  const double cpu = d.CpuSeconds() - cpu0;
  const long v1 = d.VoluntarySwitches();
  return {{"idle: syscalls per second", "calls/s", calls.total / traced_s,
           "in " + std::to_string(traced_s).substr(0, 4) + " s: " + calls.Breakdown()},
          {"idle: waiting poll returns per second", "returns/s", polls / traced_s, ""},
          {"idle: sleeps per second (voluntary switches)", "1/s", (v1 - v0) / wall, ""},
          {"idle: share of one core, one node", "%", cpu / wall * 100, ""}};
}

// 6. Many nodes idle at the menu together: the sum of their processor time over
// the interval as a share of one core.
Values ManyIdleNodes(const Options& o, const std::string& door) {
  Scene scene(3);
  std::vector<std::unique_ptr<TempDir>> nodes;
  std::vector<std::unique_ptr<BenchDoor>> doors;
  for (int i = 0; i < o.nodes; ++i) {
    nodes.push_back(std::make_unique<TempDir>());
    bench::WriteNode(nodes.back()->path());
    doors.push_back(std::make_unique<BenchDoor>(
        DoorSetup{door, scene.board.path(), nodes.back()->path(), o.line, false, {}}));
  }
  for (auto& d : doors) Wait(*d, bench::kMenuEnd, "menu", 120);
  SleepSeconds(1);
  auto total_cpu = [&] {
    double sum = 0;
    for (auto& d : doors) sum += d->CpuSeconds();
    return sum;
  };
  const double cpu0 = total_cpu(), t0 = Now();
  SleepSeconds(o.seconds);
  const double cpu = total_cpu() - cpu0, wall = Now() - t0;
  return {{"idle: share of one core, " + std::to_string(o.nodes) + " nodes", "%", cpu / wall * 100,
           ""}};
}

// 7. Start-up: from just before the fork that execs the door to the menu's last
// byte arriving, each run with the same node and board; the doors take turns, one
// start each.
std::vector<Values> StartUp(const Options& o, const std::vector<std::string>& doors) {
  std::vector<std::unique_ptr<Scene>> scenes;
  for (size_t k = 0; k < doors.size(); ++k) scenes.push_back(std::make_unique<Scene>(3));
  std::vector<std::vector<double>> ms(doors.size());
  for (int i = 0; i < o.runs; ++i) {
    for (size_t k = 0; k < doors.size(); ++k) {
      BenchDoor d(scenes[k]->Setup(o, doors[k]));
      const double t = d.WaitFor(bench::kMenuEnd);
      if (t < 0) Fail(d, "menu");
      ms[k].push_back((t - d.started()) * 1000);
    }
  }
  return Latencies("start-up to menu", ms);
}

// 8. List screens as a caller reads them, one ENTER after each screen has arrived
// (ping-pong), on a TCP connection on loopback: the plain line and the --utf8 line
// take turns, one screen each, so that the machine's load falls on both alike. A
// screen that left in two sends used to wait for the client's delayed
// acknowledgement of the first (Nagle's rule).
Values SocketPingPong(const Options& o, const std::string& door) {
  struct Side {
    std::unique_ptr<Scene> scene;
    std::unique_ptr<BenchDoor> door;
    double seconds = 0;
  };
  Side sides[2];
  const std::vector<std::string> options[2] = {{}, {"--utf8"}};
  for (int k = 0; k < 2; ++k) {
    sides[k].scene = std::make_unique<Scene>(o.pings + 1);
    DoorSetup setup{door,
                    sides[k].scene->board.path(),
                    sides[k].scene->node.path(),
                    bench::Line::Socket,
                    false,
                    options[k]};
    sides[k].door = std::make_unique<BenchDoor>(setup);
  }
  for (Side& side : sides) Wait(*side.door, bench::kMenuEnd, "menu");
  for (int i = 1; i <= o.pings; ++i) {
    for (Side& side : sides) {
      BenchDoor& d = *side.door;
      const double t0 = Now();
      d.Send(i == 1 ? "l" : "\r");
      const double t1 = d.WaitFor(bench::ListScreenEnd(i));
      if (t1 < 0) Fail(d, "list screen " + std::to_string(i));
      side.seconds += t1 - t0;
    }
  }
  const double plain = o.pings / sides[0].seconds, utf8 = o.pings / sides[1].seconds;
  return {{"list ping-pong on a TCP socket, plain line", "screens/s", plain, ""},
          {"list ping-pong on a TCP socket, --utf8", "screens/s", utf8, ""},
          {"plain rate against --utf8 rate (at most 1.3)", "times", plain / utf8, ""}};
}

// A figure taken door by door, or (for the latencies, which the machine's load moves
// most) with every door in turn.
struct Figure {
  const char* name;
  Values (*run)(const Options&, const std::string&);
  std::vector<Values> (*run_all)(const Options&, const std::vector<std::string>&);
};

constexpr Figure kFigures[] = {
    {"syscalls", SyscallsPerScreen, nullptr}, {"list", ListScreens, nullptr},
    {"redraw", nullptr, MenuRedrawLatency},   {"idle", IdleWakeUps, nullptr},
    {"nodes", ManyIdleNodes, nullptr},        {"startup", nullptr, StartUp},
    {"socket", SocketPingPong, nullptr},
};

std::string Format(double v) {
  if (std::isnan(v)) return "failed";
  char buf[32];
  if (v >= 1000 || v == std::floor(v)) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else if (v >= 10) {
    std::snprintf(buf, sizeof buf, "%.1f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.3f", v);
  }
  return buf;
}

// The rows of one figure, a column per door, and the change of the last door
// against the first.
void PrintFigure(const std::vector<Values>& per_door, const Options& o) {
  const Values* first = nullptr;
  for (auto& v : per_door) {
    if (!v.empty()) {
      first = &v;
      break;
    }
  }
  if (first == nullptr) return;
  for (size_t r = 0; r < first->size(); ++r) {
    std::printf("%-48s %-10s", (*first)[r].label.c_str(), (*first)[r].unit.c_str());
    std::vector<double> vals;
    for (auto& v : per_door) vals.push_back(r < v.size() ? v[r].value : NAN);
    for (double v : vals) std::printf(" %14s", Format(v).c_str());
    if (vals.size() > 1 && vals.front() != 0 && !std::isnan(vals.front()) &&
        !std::isnan(vals.back())) {
      std::printf(" %+9.1f%%", (vals.back() / vals.front() - 1) * 100);
    }
    std::printf("\n");
    if (o.detail) {
      for (size_t i = 0; i < per_door.size(); ++i) {
        if (r < per_door[i].size() && !per_door[i][r].detail.empty()) {
          std::printf("    [%zu] %s\n", i + 1, per_door[i][r].detail.c_str());
        }
      }
    }
  }
  std::fflush(stdout);
}

void Usage() {
  std::printf(
      "usage: door_bench [options] [DOOR...]\n"
      "  DOOR            a door binary; default $QORREQ_BENCH_DOOR (':' separated),\n"
      "                  else the door of this build tree\n"
      "  --only=A,B      figures to take: syscalls list redraw idle nodes startup\n"
      "                  socket\n"
      "  --line=stdio    the pty as the door's standard input and output\n"
      "                  (default: VUDUDA_COM1 names the pty slave)\n"
      "  --seconds=N     length of the idle figures (10)\n"
      "  --nodes=N       doors in the many-nodes figure (100)\n"
      "  --screens=N     list screens typed ahead (2000)\n"
      "  --redraws=N     menu redraws for the latency (200)\n"
      "  --runs=N        start-ups (50)\n"
      "  --pings=N       list screens read one by one on a TCP socket (500)\n"
      "  --detail        the system calls by name under each count\n");
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    size_t next = s.find(sep, at);
    std::string part = s.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (!part.empty()) parts.push_back(part);
    if (next == std::string::npos) return parts;
    at = next + 1;
  }
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      size_t n = std::strlen(name);
      return a.compare(0, n, name) == 0 ? a.c_str() + n : nullptr;
    };
    if (a == "--help" || a == "-h") {
      Usage();
      std::exit(0);
    } else if (const char* v = value("--only=")) {
      o.only = Split(v, ',');
    } else if (const char* v = value("--line=")) {
      o.line = std::strcmp(v, "stdio") == 0 ? bench::Line::Stdio : bench::Line::Device;
    } else if (const char* v = value("--seconds=")) {
      o.seconds = std::atof(v);
    } else if (const char* v = value("--nodes=")) {
      o.nodes = std::atoi(v);
    } else if (const char* v = value("--screens=")) {
      o.screens = std::max(2, std::atoi(v));
    } else if (const char* v = value("--redraws=")) {
      o.redraws = std::max(1, std::atoi(v));
    } else if (const char* v = value("--runs=")) {
      o.runs = std::max(1, std::atoi(v));
    } else if (const char* v = value("--pings=")) {
      o.pings = std::max(1, std::atoi(v));
    } else if (a == "--detail") {
      o.detail = true;
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "door_bench: unknown option %s\n", a.c_str());
      Usage();
      std::exit(2);
    } else {
      o.doors.push_back(a);
    }
  }
  if (o.doors.empty()) {
    const char* env = std::getenv("QORREQ_BENCH_DOOR");
    o.doors = env && *env ? Split(env, ':') : std::vector<std::string>{testing_support::DoorPath()};
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  // The door runs in a directory of its own, so a relative path is made absolute.
  for (auto& d : o.doors) {
    char* full = realpath(d.c_str(), nullptr);
    if (full == nullptr || access(full, X_OK) != 0) {
      std::fprintf(stderr, "door_bench: %s: not an executable door\n", d.c_str());
      return 2;
    }
    d = full;
    std::free(full);
  }
  utsname u{};
  uname(&u);
  std::printf("door_bench on %s %s, %ld processors, line %s\n", u.sysname, u.release,
              sysconf(_SC_NPROCESSORS_ONLN), o.line == bench::Line::Stdio ? "stdio" : "pty slave");
  for (size_t i = 0; i < o.doors.size(); ++i) std::printf("[%zu] %s\n", i + 1, o.doors[i].c_str());
  std::printf("%-48s %-10s", "figure", "unit");
  for (size_t i = 0; i < o.doors.size(); ++i)
    std::printf(" %14s", ("[" + std::to_string(i + 1) + "]").c_str());
  if (o.doors.size() > 1) std::printf(" %10s", "change");
  std::printf("\n");

  int failures = 0;
  for (const Figure& f : kFigures) {
    if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), f.name) == o.only.end()) {
      continue;
    }
    std::vector<Values> per_door;
    if (f.run_all != nullptr) {
      try {
        per_door = f.run_all(o, o.doors);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "door_bench: %s: %s\n", f.name, e.what());
        per_door.assign(o.doors.size(), Values{});
        ++failures;
      }
      PrintFigure(per_door, o);
      continue;
    }
    for (auto& door : o.doors) {
      try {
        per_door.push_back(f.run(o, door));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "door_bench: %s with %s: %s\n", f.name, door.c_str(), e.what());
        per_door.emplace_back();
        ++failures;
      }
    }
    PrintFigure(per_door, o);
  }
  return failures == 0 ? 0 : 1;
}

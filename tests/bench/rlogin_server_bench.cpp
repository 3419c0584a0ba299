// How many simultaneous rlogin callers one door server holds: the real door
// (build/qorreq, or $QORREQ_BENCH_DOOR) under systemd-socket-activate --inetd with
// the rlogin unit's command line, N TCP clients on the loopback that each log in,
// open the add form and type a request key by key (a key every 100 ms once the last
// one echoed, Enter between the fields), and each printable key's echo time from
// its send to the first byte back. The figure is the largest N whose p99 stays
// within 10 ms. A board's pool holds 255 nodes, so past that the callers go to
// more boards on the same host, a server each.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/door/board_files.h"
#include "tests/support/process.h"

namespace {

using testing_support::TempDir;

constexpr const char* kActivator = "/usr/bin/systemd-socket-activate";
const std::string kMenuReady = "\x1b[13;31H\x1b[0;36m";
constexpr double kKeyGap = 0.100;    // seconds between a key's echo and the next key
constexpr double kFieldGap = 0.300;  // after Enter, for the next field to be drawn

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A caller's connection, sent without delay as a terminal program sends keys.
int Connect(int port) {
  int fd = testing_support::ConnectLoopback(port, 400, 25);
  int on = 1;
  if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// One caller: the keys of a request, typed one at a time.
struct Caller {
  int fd = -1;
  std::string got;
  bool at_menu = false;
  std::string keys;
  size_t next = 0;
  double send_at = 0;  // when the next key goes
  double sent = 0;     // when the key awaiting its echo went; 0 when none is
};

// The keys a caller types: the add form's command, then seven fields.
std::string RequestKeys(int n) {
  std::string keys = "a";
  keys += "Caller " + std::to_string(n) + "\r";
  keys += "A game for node " + std::to_string(n) + "\r";
  for (int line = 1; line <= 5; ++line) keys += "typed line " + std::to_string(line) + "\r";
  return keys;
}

void BM_RloginCallersTyping(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  if (access(kActivator, X_OK) != 0) {
    state.SkipWithError("systemd-socket-activate missing");
    return;
  }
  for (auto _ : state) {
    // A pool holds 255 nodes at most: more callers go to more boards, one server each.
    const int boards = (callers + 254) / 255;
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<int> ports;
    std::vector<pid_t> servers;
    std::string door = testing_support::DoorPath();
    if (const char* d = std::getenv("QORREQ_BENCH_DOOR"); d != nullptr && *d != 0) door = d;
    for (int b = 0; b < boards; ++b) {
      dirs.push_back(std::make_unique<TempDir>());
      door_test::InstallBackground(*dirs.back());
      ports.push_back(testing_support::FreeLoopbackPort());
      pid_t server = fork();
      if (server == 0) {
        if (chdir(dirs.back()->path().c_str()) != 0) _exit(127);
        unsetenv("QORREQ_LOG");
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);  // the doors' console lines
        std::string listen = "127.0.0.1:" + std::to_string(ports.back());
        execl(kActivator, kActivator, "--inetd", "-a", "-l", listen.c_str(), door.c_str(),
              "--rlogin", "--line=stdio", "--node=auto", "--nodes=255", nullptr);
        _exit(127);
      }
      servers.push_back(server);
    }
    std::vector<Caller> all(static_cast<size_t>(callers));
    bool failed = false;
    for (int i = 0; i < callers && !failed; ++i) {
      Caller& c = all[static_cast<size_t>(i)];
      c.fd = Connect(ports[static_cast<size_t>(i / 255)]);
      failed = c.fd < 0;
      std::string handshake = std::string(1, '\0') + "pw" + '\0' + "Caller" +
                              std::to_string(i + 1) + '\0' + "ansi/38400" + '\0';
      if (!failed) send(c.fd, handshake.data(), handshake.size(), MSG_NOSIGNAL);
      c.keys = RequestKeys(i + 1);
    }
    std::vector<double> echo_ms;
    std::vector<pollfd> fds(all.size());
    double deadline = Now() + 120;
    size_t done = 0;
    while (!failed && done < all.size() && Now() < deadline) {
      double now = Now();
      double wake = now + 0.050;
      for (size_t i = 0; i < all.size(); ++i) {
        Caller& c = all[i];
        fds[i] = {c.fd, POLLIN, 0};
        if (!c.at_menu || c.sent != 0 || c.next >= c.keys.size()) continue;
        if (c.send_at <= now) {
          char k = c.keys[c.next++];
          send(c.fd, &k, 1, MSG_NOSIGNAL);
          if (k == '\r' || k == 'a') {
            c.send_at = Now() + kFieldGap;
            if (c.next == c.keys.size()) ++done;
          } else {
            c.sent = Now();
          }
        } else {
          wake = std::min(wake, c.send_at);
        }
      }
      int ms = std::max(0, static_cast<int>((wake - Now()) * 1000));
      if (poll(fds.data(), fds.size(), ms) < 0) break;
      double at = Now();
      for (size_t i = 0; i < all.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        Caller& c = all[i];
        char buf[8192];
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) continue;
        if (c.sent != 0) {
          echo_ms.push_back((at - c.sent) * 1000);
          c.sent = 0;
          c.send_at = at + kKeyGap;
        }
        if (!c.at_menu) {
          c.got.append(buf, static_cast<size_t>(n));
          if (c.got.find(kMenuReady) != std::string::npos) {
            c.at_menu = true;
            // Callers start typing out of step, as real ones do.
            c.send_at = at + kKeyGap * static_cast<double>(i % 10) / 10;
          }
        }
      }
    }
    for (Caller& c : all) close(c.fd);
    for (pid_t server : servers) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    if (failed || done < all.size()) {
      state.SkipWithError("not every caller typed its request");
      return;
    }
    std::sort(echo_ms.begin(), echo_ms.end());
    auto at = [&](double q) { return echo_ms[static_cast<size_t>(q * (echo_ms.size() - 1))]; };
    state.counters["keys"] = static_cast<double>(echo_ms.size());
    state.counters["echo_p50_ms"] = at(0.50);
    state.counters["echo_p99_ms"] = at(0.99);
    state.counters["echo_max_ms"] = echo_ms.back();
    state.counters["within_10ms_at_p99"] = at(0.99) <= 10 ? 1 : 0;
  }
}

BENCHMARK(BM_RloginCallersTyping)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Arg(192)
    ->Arg(255)
    ->Arg(510)
    ->Arg(1020)
    ->Arg(1530)
    ->Arg(2040)
    ->Arg(3060)
    ->Arg(4080)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

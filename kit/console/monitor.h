// The node monitor's server: a console that wraps the node's own (headless or
// painting a terminal), serves its local screen on a Unix-domain socket to
// qorreq-monitor and mixes the typing monitor's keys into the local keyboard.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "kit/console/console.h"
#include "kit/console/monitor_wire.h"

namespace kit::console {

class MonitorConsole : public Console {
 public:
  // Serves inner's screen for node on the socket at path (not yet bound), which lies
  // under top: the directories from top down to the socket's are made private.
  MonitorConsole(Console& inner, std::string top, std::string path, int node);
  ~MonitorConsole() override;
  MonitorConsole(const MonitorConsole&) = delete;
  MonitorConsole& operator=(const MonitorConsole&) = delete;

  // Binds and listens: the directory made private, a stale socket of a door that
  // died replaced, a live one left alone. False with the reason in problem.
  bool Listen(std::string& problem);
  // Drops every monitor, closes the socket and removes it (if it is still ours).
  void Stop();

  void WritePlain(std::string_view text) override { inner_.WritePlain(text); }
  void SetPlainColor(uint8_t attr) override { inner_.SetPlainColor(attr); }
  void ClearPlain() override { inner_.ClearPlain(); }
  bool KeyWaiting() override;
  uint8_t ReadKeyByte() override;
  void DiscardKeys() override;
  int KeyboardFd() override { return inner_.KeyboardFd(); }
  // The monitors' keys come through their sockets, which AddPollFds offers.
  bool KeysNeedLooking() override { return inner_.KeysNeedLooking(); }
  int AddPollFds(pollfd* fds, int room) override;
  void TakePollEvents(const pollfd* fds, int n) override;
  uint8_t ShiftFlags() override { return last_shift_; }
  void ScreenChanged() override;
  void Flush() override;
  int NextPaintMs() override;
  void Tone(int hz, int ms) override { inner_.Tone(hz, ms); }
  void Restore() override { inner_.Restore(); }

  Console& Inner() { return inner_; }
  const std::string& Path() const { return path_; }
  // Monitors connected now (listing ones included), for tests.
  int Connections() const;

  // How often a wait ends while a monitor watches, for the facts' idle seconds.
  static constexpr int kFactsLookMs = 1000;
  // Most monitors at once; more are turned away.
  static constexpr int kMaxMonitors = 6;

 private:
  struct Monitor {
    int fd = -1;
    bool greeted = false;  // its hello came
    bool listing = false;  // it asked for the facts only
    bool typing = false;   // its keys reach the door
    uint8_t in[2 + wire::kMaxMonitorMessage] = {};
    size_t in_len = 0;
    std::string out;  // the one message on its way
    size_t out_pos = 0;
    bool stale = false;  // the screen changed while out was on its way
  };

  void AcceptMonitors();
  void ReadFrom(Monitor& m);
  bool TakeMessage(Monitor& m, const uint8_t* msg, size_t len);
  void SendTo(Monitor& m);
  void WriteOut(Monitor& m);
  void Drop(Monitor& m);
  void BuildSnapshot();
  void SendUpdates();
  wire::Facts CurrentFacts();
  void QueueKey(uint8_t ch, uint8_t scan, uint8_t shift);

  Console& inner_;
  std::string top_, path_;
  int node_;
  int listen_fd_ = -1;
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
  Monitor monitors_[kMaxMonitors];
  int watchers_ = 0;   // greeted monitors that are shown the screen
  int inner_fds_ = 0;  // entries the inner console took in the last AddPollFds
  std::string snapshot_, last_sent_;
  bool changed_ = false;  // the screen changed since the last look
  std::chrono::steady_clock::time_point last_send_{}, last_change_{};
  static constexpr int kKeyRoom = 64;
  struct QueuedByte {
    uint8_t byte, shift;
  };
  QueuedByte keys_[kKeyRoom] = {};
  int key_head_ = 0, key_count_ = 0;
  bool inner_scan_next_ = false;  // the inner console's extended key is half read
  uint8_t last_shift_ = 0;
};

// Wraps the console in use in a monitor server for node of the door named door, the
// board being the working directory, and makes it the console. False with the
// reason in problem; the console stays as it was then.
bool ServeMonitor(std::string_view door, int node, std::string& problem);
// The server stopped and the wrapped console in use again (the exit chain, resets).
void StopMonitor();
// The server, or null when none runs.
MonitorConsole* RunningMonitor();

}  // namespace kit::console

// The node monitor's server: the listening socket, the monitors' connections, the
// batched screen snapshots and the typing monitor's keys.
#include "kit/console/monitor.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "kit/base/records.h"
#include "kit/base/time_left.h"
#include "kit/console/screen.h"
#include "kit/console/terminal.h"

namespace kit::console {

namespace {

using Clock = std::chrono::steady_clock;

// Whether a door listens on the socket at addr (one that died leaves it refusing).
bool SocketAnswers(const sockaddr_un& addr) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // unsure: leave it alone
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  close(fd);
  return rc == 0 || (err != ECONNREFUSED && err != ENOENT);
}

// The text of a screen row without its trailing blanks.
std::string RowText(const TextScreen& s, int row) {
  std::string text;
  for (int c = 1; c <= TextScreen::kCols; ++c) text += static_cast<char>(s.At(c, row).ch);
  size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  size_t start = text.find_first_not_of(' ');
  text.erase(0, start == std::string::npos ? text.size() : start);
  return text;
}

// The running server of this process.
struct MonitorServerState {
  std::unique_ptr<MonitorConsole> server;
};
MonitorServerState served;

}  // namespace

MonitorConsole::MonitorConsole(Console& inner, std::string top, std::string path, int node)
    : inner_(inner),
      top_(std::move(top)),
      path_(std::move(path)),
      node_(node),
      last_change_(Clock::now()) {}

MonitorConsole::~MonitorConsole() { Stop(); }

bool MonitorConsole::Listen(std::string& problem) {
  size_t slash = path_.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    problem = path_ + ": not a socket path";
    return false;
  }
  const std::string dir = path_.substr(0, slash);
  if (!wire::MakePrivateDirectories(top_, dir, problem)) return false;
  sockaddr_un addr{};
  if (path_.size() >= sizeof addr.sun_path) {
    problem = path_ + ": path too long for a socket";
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    problem = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  for (int attempt = 0;; ++attempt) {
    // Never, even for a moment, open to others: the socket is made 0600 as it is
    // bound, so no chmod follows.
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int err = errno;
    umask(old);
    if (rc == 0) break;
    if (err == ENOENT && attempt == 0 && wire::MakePrivateDirectories(top_, dir, problem))
      continue;  // the last door of the board removed the directory meanwhile
    struct stat st {};
    bool stale = err == EADDRINUSE && attempt == 0 && lstat(path_.c_str(), &st) == 0 &&
                 S_ISSOCK(st.st_mode) && !SocketAnswers(addr);
    if (!stale) {
      problem = path_ + ": " +
                (err == EADDRINUSE ? std::string("another door serves this node")
                                   : std::string(std::strerror(err)));
      close(fd);
      return false;
    }
    unlink(path_.c_str());  // left by a door that was killed
  }
  struct stat st {};
  if (listen(fd, kMaxMonitors) != 0 || stat(path_.c_str(), &st) != 0) {
    problem = path_ + ": " + std::strerror(errno);
    close(fd);
    unlink(path_.c_str());
    return false;
  }
  socket_dev_ = st.st_dev;
  socket_ino_ = st.st_ino;
  listen_fd_ = fd;
  return true;
}

// A door started later on the same node may have replaced the socket; that one stays.
void MonitorConsole::Stop() {
  for (Monitor& m : monitors_) {
    if (m.fd >= 0) Drop(m);
  }
  if (listen_fd_ < 0) return;
  close(listen_fd_);
  listen_fd_ = -1;
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == socket_dev_ && st.st_ino == socket_ino_)
    unlink(path_.c_str());
  rmdir(path_.substr(0, path_.rfind('/')).c_str());  // the board's last node: none left behind
}

int MonitorConsole::Connections() const {
  int n = 0;
  for (const Monitor& m : monitors_) n += m.fd >= 0;
  return n;
}

// The monitor's keys come first: the sysop who typed them is looking at this node.
bool MonitorConsole::KeyWaiting() {
  if (key_count_ > 0 && !inner_scan_next_) return true;
  return inner_.KeyWaiting();
}

// The next byte, from the monitor's keys or the inner keyboard; an extended key is
// never split between the two.
uint8_t MonitorConsole::ReadKeyByte() {
  if (inner_scan_next_) {
    inner_scan_next_ = false;
    uint8_t b = inner_.ReadKeyByte();
    last_shift_ = inner_.ShiftFlags();
    return b;
  }
  if (key_count_ > 0) {
    QueuedByte q = keys_[key_head_];
    key_head_ = (key_head_ + 1) % kKeyRoom;
    --key_count_;
    last_shift_ = q.shift;
    return q.byte;
  }
  if (!inner_.KeyWaiting()) return 0;
  uint8_t b = inner_.ReadKeyByte();
  last_shift_ = inner_.ShiftFlags();
  inner_scan_next_ = b == 0;
  return b;
}

void MonitorConsole::DiscardKeys() {
  key_count_ = 0;
  inner_scan_next_ = false;
  inner_.DiscardKeys();
}

// One key of the typing monitor into the buffer; a full buffer drops it.
void MonitorConsole::QueueKey(uint8_t ch, uint8_t scan, uint8_t shift) {
  int need = ch == 0 ? 2 : 1;
  if (key_count_ + need > kKeyRoom) return;
  auto push = [&](uint8_t b) {
    keys_[(key_head_ + key_count_) % kKeyRoom] = QueuedByte{b, shift};
    ++key_count_;
  };
  push(ch);
  if (ch == 0) push(scan);
}

// The inner console's descriptors, then the listening socket and each monitor (for
// output only while a message is on its way).
int MonitorConsole::AddPollFds(pollfd* fds, int room) {
  inner_fds_ = inner_.AddPollFds(fds, room);
  int n = inner_fds_;
  if (listen_fd_ >= 0 && n < room) fds[n++] = {listen_fd_, POLLIN, 0};
  for (const Monitor& m : monitors_) {
    if (m.fd < 0 || n >= room) continue;
    short events = POLLIN;
    if (m.out_pos < m.out.size()) events |= POLLOUT;
    fds[n++] = {m.fd, events, 0};
  }
  return n;
}

void MonitorConsole::TakePollEvents(const pollfd* fds, int n) {
  int inner = std::min(inner_fds_, n);
  inner_.TakePollEvents(fds, inner);
  for (int i = inner; i < n; ++i) {
    const short re = fds[i].revents;
    if (re == 0) continue;
    if (fds[i].fd == listen_fd_) {
      AcceptMonitors();
      continue;
    }
    for (Monitor& m : monitors_) {
      if (m.fd != fds[i].fd) continue;
      if (re & POLLNVAL) {
        Drop(m);
      } else {
        if (re & POLLOUT) WriteOut(m);
        if (m.fd >= 0 && (re & (POLLIN | POLLHUP | POLLERR))) ReadFrom(m);
      }
      break;
    }
  }
}

// Takes every waiting connection from this user (or root); others, and more than
// the room, are closed at once.
void MonitorConsole::AcceptMonitors() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    bool allowed = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                   (cred.uid == geteuid() || cred.uid == 0);
    Monitor* slot = nullptr;
    for (Monitor& m : monitors_) {
      if (m.fd < 0) {
        slot = &m;
        break;
      }
    }
    if (!allowed || slot == nullptr) {
      close(fd);
      continue;
    }
    *slot = Monitor{};
    slot->fd = fd;
  }
}

// What the monitor sent, message by message; a malformed one drops it. A monitor
// that floods is read a little per wait.
void MonitorConsole::ReadFrom(Monitor& m) {
  for (int round = 0; round < 16 && m.fd >= 0; ++round) {
    ssize_t r = recv(m.fd, m.in + m.in_len, sizeof m.in - m.in_len, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (r <= 0) {
      Drop(m);
      return;
    }
    m.in_len += static_cast<size_t>(r);
    size_t pos = 0;
    while (m.in_len - pos >= 2) {
      size_t len = m.in[pos] | (m.in[pos + 1] << 8);
      if (len < 1 || len > wire::kMaxMonitorMessage) {
        Drop(m);
        return;
      }
      if (m.in_len - pos < 2 + len) break;
      if (!TakeMessage(m, m.in + pos + 2, len)) {
        Drop(m);
        return;
      }
      if (m.fd < 0) return;
      pos += 2 + len;
    }
    std::memmove(m.in, m.in + pos, m.in_len - pos);
    m.in_len -= pos;
  }
}

// One message of a monitor; false when it makes no sense (the monitor is dropped).
bool MonitorConsole::TakeMessage(Monitor& m, const uint8_t* msg, size_t len) {
  if (!m.greeted) {
    if (msg[0] != wire::kHello || len != wire::kHelloSize || msg[1] != wire::kVersion) return false;
    const uint8_t mode = msg[2];
    if (mode != wire::kModeList && mode != wire::kModeWatch && mode != wire::kModeType)
      return false;
    m.greeted = true;
    if (mode == wire::kModeList) {
      m.listing = true;
      std::string body;
      wire::AppendFacts(body, CurrentFacts());
      wire::AppendMessage(m.out, wire::kFacts, body);
      m.out_pos = 0;
      WriteOut(m);
      return true;
    }
    bool typist = false;
    for (const Monitor& other : monitors_) typist = typist || (other.fd >= 0 && other.typing);
    m.typing = mode == wire::kModeType && !typist;
    ++watchers_;
    BuildSnapshot();
    SendTo(m);
    return true;
  }
  if (msg[0] == wire::kKey && len == wire::kKeySize) {
    if (m.typing) QueueKey(msg[1], msg[2], msg[3]);  // a watcher's keys go nowhere
    return true;
  }
  return false;
}

// The latest snapshot to a monitor; while an older one is still on its way, the
// monitor gets a fresh whole screen after it instead of a queue.
void MonitorConsole::SendTo(Monitor& m) {
  if (m.out_pos < m.out.size()) {
    m.stale = true;
    return;
  }
  m.out.assign(snapshot_);
  m.out[wire::kScreenMayTypeAt] = static_cast<char>(m.typing ? 1 : 0);
  m.out_pos = 0;
  WriteOut(m);
}

// As much of the message on its way as the socket takes now, never waiting.
void MonitorConsole::WriteOut(Monitor& m) {
  while (m.out_pos < m.out.size()) {
    ssize_t w =
        send(m.fd, m.out.data() + m.out_pos, m.out.size() - m.out_pos, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (w <= 0) {
      Drop(m);
      return;
    }
    m.out_pos += static_cast<size_t>(w);
  }
  m.out.clear();
  m.out_pos = 0;
  if (m.listing) {
    Drop(m);
  } else if (m.stale) {
    m.stale = false;
    BuildSnapshot();
    SendTo(m);
  }
}

void MonitorConsole::Drop(Monitor& m) {
  close(m.fd);
  if (m.greeted && !m.listing) --watchers_;
  m = Monitor{};
}

wire::Facts MonitorConsole::CurrentFacts() {
  wire::Facts f;
  f.node = static_cast<uint8_t>(node_);
  f.minutes_left = base::TimeLeft();
  auto idle = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_change_);
  f.idle_seconds = static_cast<uint16_t>(std::min<long long>(idle.count(), 65535));
  f.caller = base::DoorInfo.Get(base::di::UserName);
  const TextScreen& s = Screen();
  f.doing = RowText(s, s.ScreenRow());
  return f;
}

// The whole screen message, length first.
void MonitorConsole::BuildSnapshot() {
  snapshot_.assign(3, '\0');
  snapshot_[2] = static_cast<char>(wire::kScreen);
  wire::AppendScreen(snapshot_, Screen());
  wire::AppendFacts(snapshot_, CurrentFacts());
  size_t len = snapshot_.size() - 2;
  snapshot_[0] = static_cast<char>(len & 0xFF);
  snapshot_[1] = static_cast<char>(len >> 8);
}

// The screen as it stands to every watching monitor, when it differs from the last.
void MonitorConsole::SendUpdates() {
  BuildSnapshot();
  last_send_ = Clock::now();
  if (snapshot_ == last_sent_) return;
  for (Monitor& m : monitors_) {
    if (m.fd >= 0 && m.greeted && !m.listing) SendTo(m);
  }
  last_sent_.assign(snapshot_);
}

// Nothing but a flag while nobody watches; with a monitor, at most one snapshot per
// paint interval while the screen changes.
void MonitorConsole::ScreenChanged() {
  inner_.ScreenChanged();
  changed_ = true;
  if (watchers_ == 0) return;
  if (Clock::now() - last_send_ >= TerminalConsole::kPaintInterval) SendUpdates();
}

// Before a wait: what changed reaches the monitors too.
void MonitorConsole::Flush() {
  inner_.Flush();
  if (changed_) {
    changed_ = false;
    last_change_ = Clock::now();
  }
  if (watchers_ > 0) SendUpdates();
}

// A watching monitor is shown the caller's idle seconds, which move every second;
// otherwise only the inner console's own paint matters.
int MonitorConsole::NextPaintMs() {
  int inner = inner_.NextPaintMs();
  if (watchers_ == 0) return inner;
  return inner >= 0 && inner < kFactsLookMs ? inner : kFactsLookMs;
}

bool ServeMonitor(std::string_view door, int node, std::string& problem) {
  StopMonitor();
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    problem = std::string("working directory: ") + std::strerror(errno);
    return false;
  }
  const std::string root = wire::SocketRoot();
  const std::string path = wire::NodeSocketPath(root, door, wire::BoardId(cwd), node);
  auto server = std::make_unique<MonitorConsole>(Local(), root, path, node);
  if (!server->Listen(problem)) return false;
  served.server = std::move(server);
  SetLocal(served.server.get());
  return true;
}

void StopMonitor() {
  if (!served.server) return;
  served.server->Stop();
  if (&Local() == served.server.get()) SetLocal(&served.server->Inner());
  served.server.reset();
}

MonitorConsole* RunningMonitor() { return served.server.get(); }

}  // namespace kit::console

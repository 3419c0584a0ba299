// The caller's line on Linux: a tty (serial port, USB serial adapter, pty slave),
// a descriptor handed over by the BBS (a tty or a connected socket), or the door's
// standard input and output. Every descriptor is used non-blocking, a tty is raw
// for the session, and whatever was changed is put back at Close.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "kit/serial/port.h"

namespace kit::serial {

namespace {

enum class Kind { Tty, Socket, Stream };

// One descriptor of a line: how it is read and written, and what to put back.
struct End {
  int fd = -1;
  Kind kind = Kind::Stream;
  bool owned = false;    // opened here: closed at Close
  int saved_flags = -1;  // status flags to put back (O_NONBLOCK was set here)
  bool has_termios = false;
  termios saved{};          // the tty's settings as found
  bool hupcl = false;       // HUPCL in the settings put back
  bool modem_lines = true;  // a tty until it answers TIOCMGET with ENOTTY
  bool nagle_off = false;   // TCP_NODELAY was set here: cleared again at Close
};

// The kind of an open descriptor; false when it is not open.
bool KindOf(int fd, Kind& kind, struct stat& st) {
  if (fstat(fd, &st) != 0) return false;
  if (S_ISSOCK(st.st_mode)) {
    kind = Kind::Socket;
  } else if (isatty(fd)) {
    kind = Kind::Tty;
  } else {
    kind = Kind::Stream;
  }
  return true;
}

// Raw mode for the session: no echo, no line editing, no output processing, no
// flow-control characters, every byte as it is; speed, parity, data and stop bits
// stay as the BBS left them.
bool MakeRaw(End& end) {
  if (tcgetattr(end.fd, &end.saved) != 0) return false;
  end.has_termios = true;
  end.hupcl = (end.saved.c_cflag & HUPCL) != 0;
  termios raw = end.saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CREAD;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return tcsetattr(end.fd, TCSANOW, &raw) == 0;
}

// A TCP socket sends each write at once (TCP_NODELAY): a screen that leaves in more
// than one segment must not wait for the client's delayed acknowledgement of the
// first (Nagle's rule, about 40 ms a screen). Other sockets have no such option.
void SendAtOnce(End& end) {
  int on = 0;
  socklen_t len = sizeof on;
  if (getsockopt(end.fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) != 0 || on != 0) return;
  on = 1;
  end.nagle_off = setsockopt(end.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// A descriptor of our own on an inherited one (so that O_NONBLOCK does not touch
// the description the BBS shares); failing that, the inherited one made
// non-blocking, its flags put back at Close. A socket needs neither: its calls
// say MSG_DONTWAIT.
End Attach(int fd, Kind kind, int access) {
  End end;
  end.kind = kind;
  if (kind == Kind::Socket) {
    end.fd = fd;
    SendAtOnce(end);
    return end;
  }
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  int own = open(proc.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own >= 0) {
    end.fd = own;
    end.owned = true;
    return end;
  }
  end.fd = fd;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
    end.saved_flags = flags;
  }
  return end;
}

// Puts back what Attach and MakeRaw changed and closes what was opened here.
void Release(End& end) {
  if (end.fd < 0) return;
  if (end.has_termios) {
    termios t = end.saved;
    if (end.hupcl) {
      t.c_cflag |= HUPCL;
    } else {
      t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    }
    tcsetattr(end.fd, TCSANOW, &t);
  }
  if (end.nagle_off) {
    int off = 0;
    setsockopt(end.fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
  }
  if (end.saved_flags >= 0) fcntl(end.fd, F_SETFL, end.saved_flags);
  if (end.owned) close(end.fd);
  end.fd = -1;
}

// What a poll reported on one descriptor, as its carrier: gone on an error, and on
// a hang-up unless a pipe still holds bytes (input ends after them).
bool CarrierFromEvents(const End& end, short revents) {
  if (revents & (POLLERR | POLLNVAL)) return false;
  switch (end.kind) {
    case Kind::Tty:
      return !(revents & POLLHUP);
    case Kind::Socket:
      return !(revents & (POLLHUP | POLLRDHUP));
    case Kind::Stream:
      return !(revents & POLLHUP) || (revents & POLLIN);
  }
  return true;
}

// Carrier on one descriptor: DCD where the tty has modem lines (a tty that answers
// the modem-status question with ENOTTY, a pty, is remembered as having none);
// elsewhere the other end still being there.
bool EndCarrier(End& end, short events) {
  if (end.kind == Kind::Tty && end.modem_lines) {
    int bits = 0;
    if (ioctl(end.fd, TIOCMGET, &bits) == 0) return (bits & TIOCM_CAR) != 0;
    if (errno == ENOTTY || errno == EINVAL) end.modem_lines = false;
  }
  pollfd p{end.fd, static_cast<short>(events | (end.kind == Kind::Socket ? POLLRDHUP : 0)), 0};
  if (poll(&p, 1, 0) < 0) return true;
  if (end.kind == Kind::Socket && !(p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) &&
      (p.revents & POLLIN)) {
    char c;
    return recv(end.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
  }
  return CarrierFromEvents(end, p.revents);
}

// Milliseconds on a clock that never jumps, for spacing the carrier questions.
uint64_t SteadyMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// How long a carrier answer stands while output flows: the kit asks per text, the
// line is asked at most this often; a wait, a read or a write that fails tells
// sooner.
constexpr uint64_t kCarrierAnswerMs = 4;
// How often a wait must wake to ask the modem status: no descriptor announces DCD.
constexpr int kModemLookMs = 55;

class HostLine : public LineDevice {
 public:
  HostLine(End in, End out, bool split) : in_(in), out_(out), split_(split) {}
  ~HostLine() override { Close(); }

  int PollFd() const override { return in_.fd; }
  int PollOutFd() const override { return Out().fd; }

  long Read(uint8_t* buf, unsigned long n) override {
    ssize_t r =
        in_.kind == Kind::Socket ? recv(in_.fd, buf, n, MSG_DONTWAIT) : read(in_.fd, buf, n);
    if (r > 0) return r;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    lost_ = true;  // end of input, a hung-up tty (EIO), a closed peer
    return -1;
  }

  long Write(const uint8_t* buf, unsigned long n) override {
    const End& out = Out();
    ssize_t r = out.kind == Kind::Socket ? send(out.fd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL)
                                         : write(out.fd, buf, n);
    if (r >= 0) return r;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    lost_ = true;  // EPIPE, EIO: the other end has gone
    return -1;
  }

  // The kept answer while it is fresh; a loss is for good.
  bool Carrier() override {
    if (lost_) return false;
    uint64_t now = SteadyMs();
    if (asked_ && now - asked_at_ < kCarrierAnswerMs) return up_;
    up_ = EndCarrier(in_, POLLIN) && (!split_ || EndCarrier(out_, POLLOUT));
    asked_ = true;
    asked_at_ = now;
    return up_;
  }

  // Without modem lines the carrier goes only with what a read, a write or a
  // wait's poll reports, each of them a call on this device.
  bool CarrierKeptBetweenCalls() override { return !HasModemLines(); }

  // A wait's poll on the line answers the carrier question for a line without
  // modem lines; with them, DCD is asked afresh after every wait.
  void NoteEvents(short revents, bool for_output) override {
    if (lost_) return;
    const End& polled = for_output ? Out() : in_;
    if (!CarrierFromEvents(polled, revents)) {
      lost_ = true;
      return;
    }
    if (HasModemLines()) {
      asked_ = false;
    } else if (!split_ && asked_) {
      asked_at_ = SteadyMs();
    }
  }

  int WakeIntervalMs() override { return HasModemLines() ? kModemLookMs : -1; }

  bool OutputDrained() override {
    const End& out = Out();
    int queued = 0;
    if (out.kind != Kind::Tty || ioctl(out.fd, TIOCOUTQ, &queued) != 0) return true;
    return queued == 0;
  }

  void DiscardInput() override {
    if (in_.kind == Kind::Tty) {
      tcflush(in_.fd, TCIFLUSH);
      return;
    }
    uint8_t buf[512];
    for (int i = 0; i < 64 && Read(buf, sizeof buf) > 0; ++i) {
    }
  }

  void DiscardOutput() override {
    if (Out().kind == Kind::Tty) tcflush(Out().fd, TCOFLUSH);
  }

  void SetDtr(bool on) override { SetModemLine(TIOCM_DTR, on); }
  void SetRts(bool on) override { SetModemLine(TIOCM_RTS, on); }

  void SetFlowControl(bool on) override {
    ForEachTty([on](End& end) {
      termios t{};
      if (tcgetattr(end.fd, &t) != 0) return;
      if (on) {
        t.c_cflag |= CRTSCTS;
      } else {
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
      }
      tcsetattr(end.fd, TCSANOW, &t);
    });
  }

  void SetHangUpOnClose(bool on) override {
    ForEachTty([on](End& end) { end.hupcl = on; });
  }

  void HangUp() override {
    if (in_.kind == Kind::Socket) shutdown(in_.fd, SHUT_RDWR);
    if (split_ && out_.kind == Kind::Socket) shutdown(out_.fd, SHUT_RDWR);
  }

  void Close() override {
    Release(in_);
    if (split_) Release(out_);
  }

 private:
  const End& Out() const { return split_ ? out_ : in_; }

  template <typename F>
  void ForEachTty(F f) {
    if (in_.kind == Kind::Tty && in_.fd >= 0) f(in_);
    if (split_ && out_.kind == Kind::Tty && out_.fd >= 0) f(out_);
  }

  // DTR and RTS where the tty has modem lines; a pty or a socket has none (a tty
  // that said so once is not asked again).
  void SetModemLine(int line, bool on) {
    ForEachTty([line, on](End& end) {
      if (!end.modem_lines) return;
      if (ioctl(end.fd, on ? TIOCMBIS : TIOCMBIC, &line) != 0 &&
          (errno == ENOTTY || errno == EINVAL))
        end.modem_lines = false;
    });
  }

  bool HasModemLines() const {
    return (in_.kind == Kind::Tty && in_.modem_lines) ||
           (split_ && out_.kind == Kind::Tty && out_.modem_lines);
  }

  End in_, out_;
  bool split_;
  bool lost_ = false;   // a read, a write or a poll said the other end has gone
  bool asked_ = false;  // up_ holds an answer, asked at asked_at_
  bool up_ = true;
  uint64_t asked_at_ = 0;
};

// Notes why an open failed, for the sysop, and gives the null device.
std::unique_ptr<LineDevice> Fail(std::string why) {
  NoteDeviceProblem(std::move(why));
  return nullptr;
}

// A tty device by path, raw for the session.
std::unique_ptr<LineDevice> OpenTtyPath(const std::string& path) {
  End end;
  end.kind = Kind::Tty;
  end.fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (end.fd < 0) return Fail(path + ": " + std::strerror(errno));
  end.owned = true;
  // The modes are asked first: a device that has none is no terminal.
  if (!MakeRaw(end)) {
    close(end.fd);
    return Fail(path + ": not a terminal device");
  }
  return std::make_unique<HostLine>(end, End{}, false);
}

// "fd:N": a tty or a connected socket the BBS left open.
std::unique_ptr<LineDevice> OpenDescriptor(std::string_view digits) {
  int fd = -1;
  auto [rest, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  const std::string name = "fd:" + std::string(digits);
  if (ec != std::errc() || rest != digits.data() + digits.size() || digits.empty() || fd < 0) {
    return Fail(name + ": not a descriptor number");
  }
  Kind kind;
  struct stat st {};
  if (!KindOf(fd, kind, st)) return Fail(name + ": not an open descriptor");
  if (kind == Kind::Stream) return Fail(name + ": neither a terminal nor a socket");
  if (kind == Kind::Socket) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
      return Fail(name + ": the socket is not connected");
    }
  }
  End end = Attach(fd, kind, O_RDWR);
  if (kind == Kind::Tty && !MakeRaw(end)) {
    Release(end);
    return Fail(name + ": the terminal's modes cannot be set");
  }
  return std::make_unique<HostLine>(end, End{}, false);
}

// "stdio": the caller on standard input and output (one tty or socket for both,
// or a pipe each way).
std::unique_ptr<LineDevice> OpenStdio() {
  Kind in_kind, out_kind;
  struct stat in_st {
  }, out_st{};
  if (!KindOf(0, in_kind, in_st) || !KindOf(1, out_kind, out_st)) {
    return Fail("stdio: standard input or output is not open");
  }
  bool same = in_kind == out_kind && ((in_kind == Kind::Tty && in_st.st_rdev == out_st.st_rdev) ||
                                      (in_kind == Kind::Socket && in_st.st_ino == out_st.st_ino));
  End in = Attach(0, in_kind, same ? O_RDWR : O_RDONLY);
  End out;
  if (!same) out = Attach(1, out_kind, O_WRONLY);
  bool raw =
      (in_kind != Kind::Tty || MakeRaw(in)) && (same || out_kind != Kind::Tty || MakeRaw(out));
  if (!raw) {
    Release(in);
    Release(out);
    return Fail("stdio: the terminal's modes cannot be set");
  }
  return std::make_unique<HostLine>(in, out, !same);
}

}  // namespace

namespace {

// The device named for this run instead of the VUDUDA_COM<n> rule.
struct LineOverrideState {
  std::string name;
};
LineOverrideState line_override;

}  // namespace

void SetLineOverride(std::string name) { line_override.name = std::move(name); }
const std::string& LineOverride() { return line_override.name; }

// What VUDUDA_COM<n> names for COM port index 0..7 (a tty path, "fd:N" or
// "stdio"); unset or empty, the Linux name of the same PC port. A line override
// names the device of every port.
std::string HostDeviceName(int port_index) {
  if (!line_override.name.empty()) return line_override.name;
  std::string var = "VUDUDA_COM" + std::to_string(port_index + 1);
  const char* value = std::getenv(var.c_str());
  return value != nullptr && *value != '\0' ? std::string(value)
                                            : "/dev/ttyS" + std::to_string(port_index);
}

bool DeviceIsStdio(int port_index) {
  return port_index >= 0 && port_index <= 7 && HostDeviceName(port_index) == "stdio";
}

// The device of COM port index 0..7, as HostDeviceName names it.
std::unique_ptr<LineDevice> OpenHostDevice(int port_index) {
  if (port_index < 0 || port_index > 7) {
    return Fail("COM" + std::to_string(port_index + 1) + " is not a port from COM1 to COM8");
  }
  std::string name = HostDeviceName(port_index);
  if (name == "stdio") return OpenStdio();
  if (name.starts_with("fd:")) return OpenDescriptor(std::string_view(name).substr(3));
  return OpenTtyPath(name);
}

}  // namespace kit::serial

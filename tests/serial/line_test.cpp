// The host line devices against real ptys, socket pairs and pipes: the caller's
// end is held by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "kit/serial/port.h"
#include "tests/support/env.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace {

using namespace kit::base;
using namespace kit::serial;
using namespace testing_support;

// Every byte value, twice: NUL, Ctrl-Z, XON/XOFF, CR, LF, Ctrl-C and 0xFF included.
std::string AllBytes() {
  std::string s;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  }
  return s;
}

int MsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits on the port's descriptor until it reports something, or the timeout.
void WaitOnPort(SerialPort* port, std::chrono::steady_clock::time_point deadline) {
  pollfd p{PortPollFd(port), POLLIN, 0};
  if (p.fd >= 0) poll(&p, 1, MsLeft(deadline));
}

// Reads n bytes through the port's own operations, waiting on its descriptor.
std::string ReadPort(SerialPort* port, size_t n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineTimeoutMs);
  std::string got;
  while (got.size() < n && MsLeft(deadline) > 0) {
    while (got.size() < n && CharReady(port)) got += static_cast<char>(GetChar(port));
    if (got.size() < n) WaitOnPort(port, deadline);
    if (PortPollFd(port) < 0) break;
  }
  return got;
}

// Waits until the port reports the carrier gone (or the timeout).
bool WaitCarrierLost(SerialPort* port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineTimeoutMs);
  while (CarrierDetect(port)) {
    if (MsLeft(deadline) == 0) return false;
    WaitOnPort(port, deadline);
  }
  return true;
}

void Queue(SerialPort* port, const std::string& bytes) {
  for (char c : bytes) PutChar(port, static_cast<uint8_t>(c));
}

// The caller's end of a line and the VUDUDA_COM1 value that names the door's end.
class CallerEnd {
 public:
  enum Kind { PtyDevice, PtyDescriptor, SocketDescriptor };
  static constexpr Kind kAll[] = {PtyDevice, PtyDescriptor, SocketDescriptor};

  explicit CallerEnd(Kind kind) : kind_(kind) {
    if (kind == SocketDescriptor) {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) ADD_FAILURE();
      caller_ = sv[0];
      door_ = sv[1];
      fcntl(caller_, F_SETFL, O_NONBLOCK);
      com_ = "fd:" + std::to_string(door_);
    } else {
      pty_ = std::make_unique<PtyPair>();
      caller_ = pty_->master();
      com_ = kind == PtyDevice ? pty_->slave_name() : "fd:" + std::to_string(pty_->slave());
    }
  }
  ~CallerEnd() {
    if (!pty_) {
      if (caller_ >= 0) close(caller_);
      close(door_);
    }
  }

  const char* name() const {
    return kind_ == PtyDevice ? "pty device" : kind_ == PtyDescriptor ? "fd:N pty" : "fd:N socket";
  }
  const std::string& com() const { return com_; }
  // The pty slave's path (pty kinds only).
  const std::string& slave_name() const { return pty_->slave_name(); }
  int fd() const { return caller_; }
  void HangUp() {
    if (pty_) {
      pty_->CloseMaster();
    } else {
      close(caller_);
    }
    caller_ = -1;
  }

 private:
  Kind kind_;
  std::unique_ptr<PtyPair> pty_;
  int caller_ = -1;
  int door_ = -1;
  std::string com_;
};

class HostLineTest : public ::testing::Test {
 protected:
  HostLineTest() { SetDeviceOpener(nullptr); }  // the Linux devices, not the fake

  SerialPort* Open(const std::string& com, Driver driver = Driver::Uart) {
    env.Set("VUDUDA_COM1", com);
    SelectDriver(driver);
    return OpenPort(0, 5000, 5000);
  }

  KitFixture kit;
  ScopedEnv env;
};

TEST_F(HostLineTest, BytesPassExactlyBothWays) {
  const std::string bytes = AllBytes();
  for (CallerEnd::Kind kind : CallerEnd::kAll) {
    CallerEnd caller(kind);
    SerialPort* port = Open(caller.com());
    ASSERT_NE(port, nullptr) << caller.name();

    Queue(port, bytes);
    PushOutput(port);
    EXPECT_EQ(ReadBytes(caller.fd(), bytes.size()), bytes) << caller.name();

    ASSERT_TRUE(WriteBytes(caller.fd(), bytes)) << caller.name();
    EXPECT_EQ(ReadPort(port, bytes.size()), bytes) << caller.name();
    ClosePort(port);
  }
}

TEST_F(HostLineTest, CarrierIsUpUntilTheCallerHangsUp) {
  for (CallerEnd::Kind kind : CallerEnd::kAll) {
    CallerEnd caller(kind);
    SerialPort* port = Open(caller.com());
    ASSERT_NE(port, nullptr) << caller.name();
    EXPECT_TRUE(CarrierDetect(port)) << caller.name();
    EXPECT_TRUE(CarrierDetect(port)) << caller.name() << ": reading it changes nothing";

    caller.HangUp();
    EXPECT_TRUE(WaitCarrierLost(port)) << caller.name();
    EXPECT_FALSE(CharReady(port)) << caller.name();
    Queue(port, "after the call");  // neither blocks nor fails
    PushOutput(port);
    EXPECT_FALSE(CarrierDetect(port)) << caller.name();
    ClosePort(port);
  }
}

// The door's end is raw for the session; ClosePort puts the settings back, with
// HUPCL as option 32 asks (set: DTR drops at the last close; clear: the call stays).
TEST_F(HostLineTest, RawForTheSessionAndPutBackAtClose) {
  struct Case {
    const char* name;
    Driver driver;
    bool clear_option_32;
    bool hupcl_after;
  } cases[] = {
      {"UART, option 32 on", Driver::Uart, false, true},
      {"UART, option 32 cleared", Driver::Uart, true, false},
      {"FOSSIL", Driver::Fossil, false, false},
  };
  for (const Case& c : cases) {
    for (CallerEnd::Kind kind : {CallerEnd::PtyDevice, CallerEnd::PtyDescriptor}) {
      CallerEnd caller(kind);
      // The BBS left a cooked line at 9600 with two stop bits.
      int probe = open(caller.slave_name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(probe, 0);
      termios before{};
      tcgetattr(probe, &before);
      before.c_iflag |= ICRNL | IXON;
      before.c_oflag |= OPOST | ONLCR;
      before.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
      before.c_cflag |= CSTOPB | HUPCL;
      cfsetispeed(&before, B9600);
      cfsetospeed(&before, B9600);
      ASSERT_EQ(tcsetattr(probe, TCSANOW, &before), 0);
      tcgetattr(probe, &before);

      SerialPort* port = Open(caller.com(), c.driver);
      ASSERT_NE(port, nullptr) << c.name;
      SetFlowControl(port, true, 4000, 500, kFlowRtsCts);
      SetDTR(port, true);  // a pty has no modem lines: no effect, no failure
      SetRTS(port, true);
      termios during{};
      tcgetattr(probe, &during);
      EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u) << c.name;
      EXPECT_EQ(during.c_iflag & (ICRNL | IXON | ISTRIP), 0u) << c.name;
      EXPECT_EQ(during.c_oflag & OPOST, 0u) << c.name;
      EXPECT_NE(during.c_cflag & CRTSCTS, 0u) << c.name;
      EXPECT_NE(during.c_cflag & CSTOPB, 0u) << c.name << ": stop bits as the BBS left them";
      EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B9600)) << c.name;
      EXPECT_EQ(during.c_cc[VMIN], 1) << c.name;
      EXPECT_EQ(during.c_cc[VTIME], 0) << c.name;

      if (c.clear_option_32) ClearPortOptions(port, kOptionDropDtrAtClose);
      ClosePort(port);
      termios after{};
      ASSERT_EQ(tcgetattr(probe, &after), 0) << c.name << ": the line is still up";
      EXPECT_EQ(after.c_iflag, before.c_iflag) << c.name;
      EXPECT_EQ(after.c_oflag, before.c_oflag) << c.name;
      EXPECT_EQ(after.c_lflag, before.c_lflag) << c.name;
      EXPECT_EQ(after.c_cflag & ~static_cast<tcflag_t>(HUPCL),
                before.c_cflag & ~static_cast<tcflag_t>(HUPCL))
          << c.name;
      EXPECT_EQ((after.c_cflag & HUPCL) != 0, c.hupcl_after) << c.name;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(after.c_cc), NCCS),
                std::string(reinterpret_cast<char*>(before.c_cc), NCCS))
          << c.name;

      // Closing did not hang up: the caller still reaches the line.
      ASSERT_TRUE(WriteBytes(caller.fd(), "still here\n"));
      EXPECT_EQ(ReadBytes(probe, 11), "still here\n") << c.name;
      close(probe);
    }
  }
}

// A TCP connection on loopback: the caller's end and the door's.
struct TcpPair {
  int caller = -1, door = -1;
  TcpPair() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "no connection";
    }
    door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
  }
  ~TcpPair() {
    close(caller);
    close(door);
  }
};

bool NoDelay(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

// A TCP socket sends every write at once for the session (no wait for the
// client's acknowledgement) and is put back as the BBS left it.
TEST_F(HostLineTest, TcpSocketSendsAtOnceForTheSession) {
  TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  ASSERT_FALSE(NoDelay(tcp.door));
  SerialPort* port = Open("fd:" + std::to_string(tcp.door));
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(NoDelay(tcp.door));
  Queue(port, "hello");
  ClosePort(port);
  EXPECT_FALSE(NoDelay(tcp.door));
  EXPECT_EQ(ReadBytes(tcp.caller, 5), "hello");
}

TEST_F(HostLineTest, FlushInputDiscardsWhatArrived) {
  CallerEnd caller(CallerEnd::PtyDevice);
  SerialPort* port = Open(caller.com());
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(WriteBytes(caller.fd(), "abc"));
  EXPECT_EQ(ReadPort(port, 1), "a");  // the rest now waits in the port's buffer
  ASSERT_TRUE(WriteBytes(caller.fd(), "def"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineTimeoutMs);
  int waiting = 0;
  while ((ioctl(PortPollFd(port), FIONREAD, &waiting) != 0 || waiting < 3) &&
         MsLeft(deadline) > 0) {
    WaitOnPort(port, deadline);
  }
  ASSERT_EQ(waiting, 3);
  FlushInput(port);
  EXPECT_FALSE(CharReady(port));
  ASSERT_TRUE(WriteBytes(caller.fd(), "g"));
  EXPECT_EQ(ReadPort(port, 1), "g");
  ClosePort(port);
}

// A caller who stops reading fills the pty and then the port's 5000 bytes; the
// door is never held inside a write, and DrainOutput gives up after its ticks.
TEST_F(HostLineTest, ACallerWhoStopsReadingNeverBlocksTheDoor) {
  CallerEnd caller(CallerEnd::PtyDevice);
  SerialPort* port = Open(caller.com());
  ASSERT_NE(port, nullptr);
  long queued = 0;
  int round = 0;
  for (; round < 100 && TransmitReady(port); ++round) {
    while (TransmitReady(port)) {
      PutChar(port, 'x');
      ++queued;
    }
    PushOutput(port);
  }
  EXPECT_LT(round, 100) << "the line refused more output";
  EXPECT_EQ(QueuedOutput(port), 5000);
  long waited = kit.clock.waited_ms;
  DrainOutput(port, 10);
  EXPECT_GE(kit.clock.waited_ms - waited, 10 * 1000 * 92 / 1675);
  EXPECT_FALSE(TransmitterEmpty(port));

  // Once the caller reads again everything arrives, in order and complete.
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineTimeoutMs);
  while (static_cast<long>(got.size()) < queued && MsLeft(deadline) > 0) {
    got += ReadBytes(caller.fd(), static_cast<size_t>(queued) - got.size(), 50);
    PushOutput(port);
  }
  EXPECT_EQ(static_cast<long>(got.size()), queued);
  EXPECT_EQ(got.find_first_not_of('x'), std::string::npos);
  EXPECT_TRUE(TransmitterEmpty(port));
  ClosePort(port);
}

// A device that cannot be opened fails OpenPort with the chosen driver's status;
// a port outside COM1..COM8 is never opened, whatever its variable names.
TEST_F(HostLineTest, ALineThatCannotBeOpenedFailsWithTheDriversStatus) {
  TempDir dir;
  dir.Write("plain", "not a tty");
  int pipefd[2];
  ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  int lonely = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  PtyPair good;
  env.Set("VUDUDA_COM9", good.slave_name());
  env.Set("VUDUDA_COM0", good.slave_name());

  struct Case {
    std::string com;
    int index;
  } cases[] = {
      {dir.File("missing"), 0},
      {dir.File("plain"), 0},
      {dir.path(), 0},
      {"fd:", 0},
      {"fd:x", 0},
      {"fd:3x", 0},
      {"fd:-1", 0},
      {"fd:99999", 0},
      {"fd:" + std::to_string(pipefd[0]), 0},
      {"fd:" + std::to_string(lonely), 0},
      {good.slave_name(), 8},   // COM9
      {good.slave_name(), -1},  // COM byte 0
  };
  for (const Case& c : cases) {
    for (auto [driver, status] :
         {std::pair{Driver::Uart, kStatusNoUart}, std::pair{Driver::Fossil, kStatusNoFossil}}) {
      env.Set("VUDUDA_COM1", c.com);
      SelectDriver(driver);
      EXPECT_EQ(OpenPort(c.index, 5000, 5000), nullptr) << c.com << " index " << c.index;
      EXPECT_EQ(PortStatus, status) << c.com;
      if (c.index == 0) {
        // The sysop is told which device failed and why.
        EXPECT_EQ(LastDeviceProblem().rfind(c.com + ": ", 0), 0u) << LastDeviceProblem();
      }
    }
  }
  close(pipefd[0]);
  close(pipefd[1]);
  close(lonely);
}

// The door's side of a stdio line: says "R" once the line is raw, echoes 512
// bytes, then waits for the carrier to go; the descriptors it was given keep
// their flags throughout.
int EchoUntilHangUp() {
  int in_flags = fcntl(0, F_GETFL), out_flags = fcntl(1, F_GETFL);
  setenv("VUDUDA_COM1", "stdio", 1);
  SerialPort* port = OpenPort(0, 5000, 5000);
  if (port == nullptr) return 10;
  if (!CarrierDetect(port)) return 11;
  Queue(port, "R");
  PushOutput(port);
  std::string got = ReadPort(port, 512);
  if (got != AllBytes()) return 12;
  Queue(port, got);
  PushOutput(port);
  if (fcntl(0, F_GETFL) != in_flags || fcntl(1, F_GETFL) != out_flags) return 13;
  if (!WaitCarrierLost(port)) return 14;
  ClosePort(port);
  return 0;
}

TEST_F(HostLineTest, StdioOnAPty) {
  PtyPair pty;
  pid_t pid = fork();
  if (pid == 0) {
    close(pty.master());  // no exec follows: the caller's end must not stay open here
    dup2(pty.slave(), 0);
    dup2(pty.slave(), 1);
    _exit(EchoUntilHangUp());
  }
  ASSERT_EQ(ReadBytes(pty.master(), 1), "R");
  ASSERT_TRUE(WriteBytes(pty.master(), AllBytes()));
  EXPECT_EQ(ReadBytes(pty.master(), 512), AllBytes());
  pty.CloseMaster();
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST_F(HostLineTest, StdioOnPipesEndsAtTheEndOfInput) {
  int to_door[2], from_door[2];
  ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(to_door[1]);  // no exec follows: the caller's ends must not stay open here
    close(from_door[0]);
    dup2(to_door[0], 0);
    dup2(from_door[1], 1);
    _exit(EchoUntilHangUp());
  }
  close(to_door[0]);
  close(from_door[1]);
  fcntl(from_door[0], F_SETFL, O_NONBLOCK);
  fcntl(to_door[1], F_SETFL, O_NONBLOCK);
  ASSERT_EQ(ReadBytes(from_door[0], 1), "R");
  ASSERT_TRUE(WriteBytes(to_door[1], AllBytes()));
  EXPECT_EQ(ReadBytes(from_door[0], 512), AllBytes());
  close(to_door[1]);  // the end of input
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  close(from_door[0]);
}

}  // namespace

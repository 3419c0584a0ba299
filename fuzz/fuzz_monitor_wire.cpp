// The node monitor's messages from arbitrary bytes, both ways. As a door's to a
// monitor: taken message by message as qorreq-monitor takes them, each facts or
// screen message read into its screen, read back as written, and its texts shown
// with no control byte. As a monitor's to a door: sent in pieces on a real
// connection to the door's monitor server, which drops the monitor at its first
// malformed message, hands out exactly the keys of a typing monitor's key messages,
// and answers only with messages a monitor reads.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/harness.h"
#include "kit/console/cp437.h"
#include "kit/console/monitor.h"
#include "kit/console/monitor_wire.h"
#include "kit/console/screen.h"
#include "tests/support/fakes.h"

namespace {

namespace wire = kit::console::wire;
using kit::console::TextScreen;

// A text of the facts as qorreq-monitor shows it: no byte in it may act.
void CheckShown(const std::string& text) {
  if (text.size() > 80) fuzz::Fail("a text of the facts longer than 80");
  for (unsigned char c : kit::console::Cp437ToTerminal(text)) {
    if (c < 0x20 || c == 0x7F) fuzz::Fail("a control byte of the facts reaches the terminal");
  }
}

bool SameFacts(const wire::Facts& a, const wire::Facts& b) {
  return a.version == b.version && a.node == b.node && a.may_type == b.may_type &&
         a.minutes_left == b.minutes_left && a.idle_seconds == b.idle_seconds &&
         a.caller == b.caller && a.doing == b.doing;
}

// Facts read back as written.
void CheckFactsRoundTrip(const wire::Facts& facts) {
  CheckShown(facts.caller);
  CheckShown(facts.doing);
  std::string again;
  wire::AppendFacts(again, facts);
  wire::Facts back;
  if (!wire::ParseFacts(again, back) || !SameFacts(back, facts))
    fuzz::Fail("facts do not read back as written");
}

// What a door sent, as the monitor reads it; returns the screen messages' may-type
// bytes as read.
std::vector<bool> ReadAsTheMonitor(std::string_view in) {
  std::vector<bool> may_type;
  std::string buffer(in), message;
  bool broken = false;
  TextScreen screen;
  wire::Facts facts;
  while (wire::TakeMessage(buffer, message, broken)) {
    if (message.empty() || message.size() > wire::kMaxDoorMessage)
      fuzz::Fail("a message of a length out of reason was taken");
    const std::string_view body = std::string_view(message).substr(1);
    if (message[0] == wire::kFacts) {
      wire::Facts f;
      if (wire::ParseFacts(body, f)) CheckFactsRoundTrip(f);
    } else if (message[0] == wire::kScreen && wire::ParseScreen(body, screen, facts)) {
      if (screen.Col() < 1 || screen.Col() > TextScreen::kCols || screen.ScreenRow() < 1 ||
          screen.ScreenRow() > TextScreen::kRows)
        fuzz::Fail("a screen read with its cursor off the screen");
      CheckFactsRoundTrip(facts);
      std::string again;
      wire::AppendScreen(again, screen);
      wire::AppendFacts(again, facts);
      std::string sent(body);
      sent[wire::kScreenMayTypeAt - 3] = facts.may_type ? 1 : 0;
      if (again != sent) fuzz::Fail("a screen does not read back as sent");
      may_type.push_back(facts.may_type);
    }
  }
  if (!broken && buffer.size() >= 2) {
    size_t len = static_cast<uint8_t>(buffer[0]) | (static_cast<uint8_t>(buffer[1]) << 8);
    if (buffer.size() >= 2 + len) fuzz::Fail("a whole message was left untaken");
  }
  return may_type;
}

// What the door's server should make of a monitor's bytes: the key bytes it hands
// out, and how it greets the monitor.
struct MonitorModel {
  std::vector<uint8_t> keys;
  uint8_t mode = 0;  // 0: never greeted
};

MonitorModel ModelMonitor(std::string_view in) {
  MonitorModel m;
  size_t pos = 0;
  while (in.size() - pos >= 2) {
    size_t len = static_cast<uint8_t>(in[pos]) | (static_cast<uint8_t>(in[pos + 1]) << 8);
    if (len < 1 || len > wire::kMaxMonitorMessage || in.size() - pos < 2 + len) break;
    const auto* msg = reinterpret_cast<const uint8_t*>(in.data() + pos + 2);
    if (m.mode == 0) {
      const bool hello =
          msg[0] == wire::kHello && len == wire::kHelloSize && msg[1] == wire::kVersion &&
          (msg[2] == wire::kModeList || msg[2] == wire::kModeWatch || msg[2] == wire::kModeType);
      if (!hello) break;
      m.mode = msg[2];
      if (m.mode == wire::kModeList) break;  // answered, then let go
    } else if (msg[0] == wire::kKey && len == wire::kKeySize) {
      if (m.mode == wire::kModeType) {
        m.keys.push_back(msg[1]);
        if (msg[1] == 0) m.keys.push_back(msg[2]);
      }
    } else {
      break;
    }
    pos += 2 + len;
  }
  return m;
}

// The door's monitor server on a socket of its own, made once.
struct Door {
  testing_support::FakeConsole inner;
  std::string dir;
  kit::console::MonitorConsole* server = nullptr;

  Door() {
    char name[] = "/tmp/qor-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) fuzz::Fail("no temporary directory");
    dir = name;
    server = new kit::console::MonitorConsole(inner, dir, dir + "/run/node1.sock", 1);
    std::string problem;
    if (!server->Listen(problem)) fuzz::Fail("the monitor server does not listen");
  }

  // One round of the door's wait, then the keys it hands out.
  void Serve(int ms, std::vector<uint8_t>& keys) {
    pollfd fds[kit::console::Console::kMaxPollFds];
    int n = server->AddPollFds(fds, kit::console::Console::kMaxPollFds);
    poll(fds, static_cast<nfds_t>(n), ms);
    server->TakePollEvents(fds, n);
    while (server->KeyWaiting()) keys.push_back(server->ReadKeyByte());
  }
};

int Connect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    fuzz::Fail("cannot connect to the monitor server");
  return fd;
}

// Everything the door has sent so far, appended to got.
void Drain(int fd, std::string& got) {
  char chunk[16384];
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) return;
    got.append(chunk, static_cast<size_t>(n));
  }
}

// The bytes as a monitor's, sent to the door's server in pieces.
void SendToTheDoor(std::string_view in) {
  static Door door;
  const MonitorModel model = ModelMonitor(in);
  std::vector<uint8_t> keys;
  std::string got;
  int fd = Connect(door.server->Path());
  fuzz::Random random(in);
  size_t pos = 0;
  while (pos < in.size()) {
    size_t piece = std::min(in.size() - pos, 1 + random.Below(16));
    ssize_t n = send(fd, in.data() + pos, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // dropped: it hung up
    if (n > 0) pos += static_cast<size_t>(n);
    door.Serve(0, keys);
    Drain(fd, got);
  }
  shutdown(fd, SHUT_WR);
  for (int round = 0; door.server->Connections() > 0; ++round) {
    if (round > 20000) fuzz::Fail("a monitor that hung up is never let go");
    door.Serve(1, keys);
    Drain(fd, got);
  }
  Drain(fd, got);
  close(fd);
  if (keys != model.keys) fuzz::Fail("the keys handed out are not the typing monitor's keys");

  // The door's answer: the facts for a listing, screens for a watcher, nothing else.
  std::string buffer = got, message;
  bool broken = false;
  size_t messages = 0;
  while (wire::TakeMessage(buffer, message, broken)) {
    ++messages;
    const std::string_view body = std::string_view(message).substr(1);
    TextScreen screen;
    wire::Facts facts;
    const bool ok = model.mode == wire::kModeList
                        ? message[0] == wire::kFacts && wire::ParseFacts(body, facts)
                        : message[0] == wire::kScreen && wire::ParseScreen(body, screen, facts);
    if (!ok) fuzz::Fail("the door answered with a message the monitor cannot read");
    if (facts.may_type != (model.mode == wire::kModeType))
      fuzz::Fail("the door let the wrong monitor type");
  }
  if (broken || !buffer.empty()) fuzz::Fail("the door's answer ends inside a message");
  if ((model.mode == 0) != (messages == 0)) fuzz::Fail("the door answered whom it should not");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  ReadAsTheMonitor(in);
  SendToTheDoor(in);
  return 0;
}

// The telnet layer byte by byte: real clients' option bytes, IAC in both
// directions, CR NUL and CR LF, commands split across reads, and no answer loops.
#include "kit/serial/telnet.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "kit/base/session_info.h"
#include "kit/input/keys.h"
#include "kit/input/line_editor.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"
#include "kit/serial/waits.h"
#include "tests/support/fakes.h"

namespace {

using kit::serial::ByteSink;
using kit::serial::LineDevice;
using kit::serial::TelnetDevice;
using kit::serial::TelnetParser;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// What the door offers at the start: WILL ECHO, WILL SGA, DO SGA, WILL and DO BINARY.
const std::string kOpening =
    Bytes({255, 251, 1, 255, 251, 3, 255, 253, 3, 255, 251, 0, 255, 253, 0});

// Captured from Debian 12's telnet (inetutils 2.4) run as `telnet 127.0.0.1`
// against a loopback listener on port 23: what it sends at connect before the
// server has said anything (DO/WILL ENCRYPT, DO SGA, WILL TTYPE, NAWS, TSPEED,
// LFLOW, LINEMODE, NEW-ENVIRON, DO STATUS) ...
const std::string kDebianConnect =
    Bytes({255, 253, 38, 255, 251, 38, 255, 253, 3,  255, 251, 24, 255, 251, 31,
           255, 251, 32, 255, 251, 33, 255, 251, 34, 255, 251, 39, 255, 253, 5});
// ... its answers to the opening and to our replies (its pty had no size) ...
const std::string kDebianAnswers =
    Bytes({255, 253, 1, 255, 251, 3, 255, 253, 0, 255, 251, 0, 255, 250, 31, 0, 0, 0, 0, 255, 240});
// ... and, run as `telnet 127.0.0.1 PORT`, it starts nothing and only answers.
const std::string kDebianPortAnswers =
    Bytes({255, 253, 1, 255, 253, 3, 255, 251, 3, 255, 253, 0, 255, 251, 0});
// What the door answers to kDebianConnect: it refuses all but NAWS, and leaves the
// client's DO SGA unanswered, since it offered SGA itself.
const std::string kRepliesToDebian =
    Bytes({255, 252, 38,  255, 254, 38,  255, 254, 24,  255, 253, 31,  255, 254,
           32,  255, 254, 33,  255, 254, 34,  255, 254, 39,  255, 252, 5});

// A parser started as the device starts it, fed whole strings.
struct Fed {
  std::string data, replies;
};
Fed FeedAll(TelnetParser& p, const std::string& in) {
  uint8_t d[64], r[192];
  Fed out;
  for (char c : in) {
    ByteSink data{d, sizeof d, 0}, replies{r, sizeof r, 0};
    p.Feed(static_cast<uint8_t>(c), data, replies);
    out.data.append(reinterpret_cast<char*>(d), data.len);
    out.replies.append(reinterpret_cast<char*>(r), replies.len);
  }
  return out;
}
TelnetParser Started() {
  TelnetParser p;
  uint8_t r[64];
  ByteSink replies{r, sizeof r, 0};
  p.Start(replies);
  return p;
}

TEST(TelnetParser, OpeningOffers) {
  TelnetParser p;
  uint8_t r[64];
  ByteSink replies{r, sizeof r, 0};
  p.Start(replies);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r), replies.len), kOpening);
}

// The option bytes of real clients give no key; the door answers by the rules and
// ends up with echo, SGA and binary on and the window size known.
TEST(TelnetParser, RealClientsAtConnectGiveNoKey) {
  {
    TelnetParser p = Started();
    Fed connect = FeedAll(p, kDebianConnect);
    EXPECT_EQ(connect.data, "");
    EXPECT_EQ(connect.replies, kRepliesToDebian);
    Fed answers = FeedAll(p, kDebianAnswers);
    EXPECT_EQ(answers.data, "");
    EXPECT_EQ(answers.replies, "");  // replies that confirm are not answered
    for (uint8_t o : {0, 1, 3}) EXPECT_TRUE(p.LocalOn(o)) << int(o);
    for (uint8_t o : {0, 3, 31}) EXPECT_TRUE(p.RemoteOn(o)) << int(o);
    EXPECT_FALSE(p.RemoteOn(34));  // no line mode: the client sends each key
  }
  {
    TelnetParser p = Started();
    Fed answers = FeedAll(p, kDebianPortAnswers + "a\r");
    EXPECT_EQ(answers.data, "a\r");
    EXPECT_EQ(answers.replies, "");
  }
  {
    // A raw socket client (nc, a BBS's own socket) sends no options at all: its
    // bytes are the caller's keys, byte for byte.
    TelnetParser p = Started();
    Fed raw = FeedAll(p, "hello\r\x1b[A");
    EXPECT_EQ(raw.data, "hello\r\x1b[A");
    EXPECT_EQ(raw.replies, "");
  }
}

TEST(TelnetParser, DataBytes) {
  struct Case {
    const char* name;
    std::string in, data;
  } cases[] = {
      {"IAC IAC is one 0xFF", Bytes({'a', 255, 255, 'b'}), Bytes({'a', 255, 'b'})},
      {"CR NUL is CR", std::string("a\r\0b", 4), "a\rb"},
      {"CR LF is CR", "a\r\nb", "a\rb"},
      {"CR CR LF", "\r\r\n", "\r\r"},
      {"a lone LF stays", "a\nb", "a\nb"},
      {"CR IAC IAC", Bytes({13, 255, 255}), Bytes({13, 255})},
      {"two-byte commands", Bytes({'a', 255, 241, 255, 246, 255, 244, 255, 249, 'b'}), "ab"},
      {"subnegotiation", Bytes({'a', 255, 250, 24, 0, 'x', 't', 255, 240, 'b'}), "ab"},
      {"IAC IAC inside a subnegotiation", Bytes({255, 250, 24, 255, 255, 255, 240, 'b'}), "b"},
      {"a command ends a subnegotiation", Bytes({255, 250, 24, 'x', 255, 255, 255, 241, 'b'}), "b"},
      {"a long subnegotiation",
       Bytes({255, 250, 39}) + std::string(300, 'v') + Bytes({255, 240}) + "z", "z"},
  };
  for (const Case& c : cases) {
    TelnetParser p = Started();
    EXPECT_EQ(FeedAll(p, c.in).data, c.data) << c.name;
  }
}

TEST(TelnetParser, WindowSize) {
  TelnetParser p = Started();
  FeedAll(p, Bytes({255, 251, 31, 255, 250, 31, 0, 80, 0, 25, 255, 240}));
  EXPECT_EQ(p.Window().cols, 80);
  EXPECT_EQ(p.Window().rows, 25);
  // 255 columns arrive doubled inside the subnegotiation.
  FeedAll(p, Bytes({255, 250, 31, 0, 255, 255, 0, 50, 255, 240}));
  EXPECT_EQ(p.Window().cols, 255);
  EXPECT_EQ(p.Window().rows, 50);
  // A short one changes nothing.
  FeedAll(p, Bytes({255, 250, 31, 0, 90, 255, 240}));
  EXPECT_EQ(p.Window().cols, 255);
}

TEST(TelnetParser, RequestsAnswered) {
  struct Case {
    const char* name;
    std::string in, replies;
  } cases[] = {
      {"client offers to echo: refused", Bytes({255, 251, 1}), Bytes({255, 254, 1})},
      {"client asks for line mode: refused", Bytes({255, 253, 34}), Bytes({255, 252, 34})},
      {"client refuses our echo: no answer", Bytes({255, 254, 1}), ""},
      {"then asks for it: agreed", Bytes({255, 254, 1, 255, 253, 1}), Bytes({255, 251, 1})},
      {"turns off SGA after agreeing", Bytes({255, 251, 3, 255, 252, 3}), Bytes({255, 254, 3})},
      {"WONT for an option that is off: no answer", Bytes({255, 252, 24}), ""},
      {"a refused offer made again: refused again", Bytes({255, 251, 24, 255, 251, 24}),
       Bytes({255, 254, 24, 255, 254, 24})},
  };
  for (const Case& c : cases) {
    TelnetParser p = Started();
    EXPECT_EQ(FeedAll(p, c.in).replies, c.replies) << c.name;
  }
}

// Against clients that answer everything they get, the talk ends at once.
TEST(TelnetParser, NoAnswerLoop) {
  // Each client turns what it receives (three-byte commands) into what it sends back.
  struct Client {
    const char* name;
    uint8_t (*verb)(uint8_t received);  // 0: sent back as it came
  } clients[] = {
      {"mirror: sends every command back as it came", nullptr},
      {"agrees to everything, confirmations too",
       [](uint8_t v) -> uint8_t {
         return v == 251 ? 253 : v == 253 ? 251 : v == 252 ? 254 : 252;
       }},
      {"refuses everything, refusals too",
       [](uint8_t v) -> uint8_t { return v == 251 || v == 252 ? 254 : 252; }},
  };
  auto answer = [](const Client& c, const std::string& in) {
    std::string out;
    for (size_t i = 0; i + 2 < in.size(); i += 3) {
      uint8_t verb = static_cast<uint8_t>(in[i + 1]);
      out += Bytes({255, c.verb ? c.verb(verb) : verb, static_cast<uint8_t>(in[i + 2])});
    }
    return out;
  };
  for (const Client& c : clients) {
    TelnetParser p;
    uint8_t r[64];
    ByteSink start{r, sizeof r, 0};
    p.Start(start);
    std::string ours(reinterpret_cast<char*>(r), start.len);
    int rounds = 0;
    while (!ours.empty() && rounds < 50) {
      ours = FeedAll(p, answer(c, ours)).replies;
      ++rounds;
    }
    EXPECT_TRUE(ours.empty()) << c.name;
    EXPECT_LE(rounds, 2) << c.name;
  }
}

// A line that hands out its input in the pieces the test cut.
class PieceLine : public LineDevice {
 public:
  std::deque<std::string> pieces;
  std::string written;
  int PollFd() const override { return -1; }
  long Read(uint8_t* buf, unsigned long n) override {
    if (pieces.empty()) return 0;
    std::string& p = pieces.front();
    size_t k = std::min<size_t>(n, p.size());
    std::copy(p.begin(), p.begin() + static_cast<long>(k), buf);
    p.erase(0, k);
    if (p.empty()) pieces.pop_front();
    return static_cast<long>(k);
  }
  long Write(const uint8_t* buf, unsigned long n) override {
    written.append(reinterpret_cast<const char*>(buf), n);
    return static_cast<long>(n);
  }
  bool Carrier() override { return true; }
  void Close() override {}
};

// Reads the device dry: what reaches the port.
std::string ReadAll(LineDevice& d) {
  std::string got;
  uint8_t buf[5000];
  for (int i = 0; i < 100; ++i) {
    long n = d.Read(buf, sizeof buf);
    if (n > 0) got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  return got;
}

// Every command split across two reads at every byte boundary gives what the
// unsplit stream gives.
TEST(TelnetDevice, SplitAtEveryBoundary) {
  const std::string stream = kDebianConnect + "a" + kDebianAnswers + Bytes({255, 255}) +
                             std::string("\r\0b\r\nc", 6) +
                             Bytes({255, 250, 31, 0, 80, 0, 25, 255, 240, 255, 241, 'd'});
  const std::string data = "a" + Bytes({255}) + "\rb\rcd";
  const std::string replies = kOpening + kRepliesToDebian;
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    auto inner = std::make_unique<PieceLine>();
    PieceLine* line = inner.get();
    line->pieces = {stream.substr(0, cut), stream.substr(cut)};
    TelnetDevice dev(std::move(inner));
    EXPECT_EQ(ReadAll(dev), data) << "cut at " << cut;
    EXPECT_EQ(line->written, replies) << "cut at " << cut;
    EXPECT_EQ(dev.parser().Window().cols, 80) << "cut at " << cut;
  }
  // And one byte per read.
  auto inner = std::make_unique<PieceLine>();
  PieceLine* line = inner.get();
  for (char c : stream) line->pieces.push_back(std::string(1, c));
  TelnetDevice dev(std::move(inner));
  EXPECT_EQ(ReadAll(dev), data);
  EXPECT_EQ(line->written, replies);
}

class TelnetLine : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::serial::SetTelnetLine(true);
    testing_support::OpenRemoteForKeys(kit);
  }
  testing_support::KitFixture kit;
};

// 0xFF leaves doubled, also through a line that takes one byte per write; the
// opening goes first.
TEST_F(TelnetLine, OutputDoubled) {
  EXPECT_EQ(kit.line.output, kOpening);
  kit.line.output.clear();
  kit.line.accept = 1;
  for (char c : Bytes({'a', 255, 255, 'b', 255})) {
    kit::serial::PutChar(kit::serial::Port, static_cast<uint8_t>(c));
  }
  kit::serial::DrainOutput(kit::serial::Port, 18);
  EXPECT_EQ(kit.line.output, Bytes({'a', 255, 255, 255, 255, 'b', 255, 255}));
}

// The key reader sees no option byte; IAC IAC is one 0xFF key.
TEST_F(TelnetLine, KeysAfterTheClientsOptions) {
  kit.line.input = kDebianConnect + kDebianAnswers + "a" + Bytes({255, 255}) + "\x1b[A";
  EXPECT_EQ(kit::input::GetKey(), 'a');
  EXPECT_EQ(kit::input::GetKey(), 0xFF);
  EXPECT_EQ(kit::input::GetKey(), kit::input::key::kUp);
  EXPECT_EQ(kit.line.output, kOpening + kRepliesToDebian);
  EXPECT_EQ(kit::serial::CallerWindowSize().cols, 0);
}

// CR NUL and CR LF end a field with one Enter: the next field is not skipped.
TEST_F(TelnetLine, EnterInTheLineEditor) {
  for (const std::string& enter : {std::string("\r\0", 2), std::string("\r\n")}) {
    kit.line.input = "ab" + enter + "cd" + enter;
    std::string first, second;
    kit::input::InputLine(first, 10, true, false, ' ');
    kit::input::InputLine(second, 10, true, false, ' ');
    EXPECT_EQ(first, "ab");
    EXPECT_EQ(second, "cd");
    EXPECT_FALSE(kit::serial::CharReady(kit::serial::Port));
  }
}

TEST_F(TelnetLine, WindowSizeRecorded) {
  kit.line.input = Bytes({255, 251, 31, 255, 250, 31, 0, 80, 0, 25, 255, 240}) + "x";
  EXPECT_EQ(kit::input::GetKey(), 'x');
  EXPECT_EQ(kit::serial::CallerWindowSize().cols, 80);
  EXPECT_EQ(kit::serial::CallerWindowSize().rows, 25);
}

// A client that floods requests while the line takes nothing: the layer reads only
// what it can answer, the waits then poll the line for room to send instead of for
// input, and a minute without progress ends the session as a stalled line.
TEST_F(TelnetLine, AFloodThatIsNeverReadIsNotServed) {
  kit.line.accept = 0;
  kit.line.poll_fd = 42;
  // Far more answers than the layer queues.
  for (int i = 0; i < 100000; ++i) kit.line.input += Bytes({255, 253, 99});
  EXPECT_FALSE(kit::serial::CharReady(kit::serial::Port));
  const size_t unread = kit.line.input.size();
  EXPECT_GT(unread, 0u);
  EXPECT_FALSE(kit::serial::CharReady(kit::serial::Port));
  EXPECT_EQ(kit.line.input.size(), unread) << "read what it could not answer";
  EXPECT_EQ(kit.Run([] {
    for (;;) {
      kit::serial::WaitUntilInput(-1);
      kit::serial::CharReady(kit::serial::Port);
    }
  }),
            99);
  EXPECT_GE(kit.clock.waited_ms, kit::serial::kLineStallMs);
  EXPECT_LE(kit.clock.waited_ms, kit::serial::kLineStallMs + 1000) << "woke without cause";
  ASSERT_FALSE(kit.clock.last_fds.empty());
  bool polled_for_room = false;
  for (const pollfd& p : kit.clock.last_fds) polled_for_room |= p.fd == 42 && p.events == POLLOUT;
  EXPECT_TRUE(polled_for_room);
}

}  // namespace

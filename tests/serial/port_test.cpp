// The port operations over the in-memory line: the output queue and when it is
// handed over, the 5000-byte buffers, flushing, options and the carrier.
#include "kit/serial/port.h"
#include "kit/serial/line.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <string>

#include "kit/base/runtime.h"
#include "kit/serial/waits.h"
#include "kit/session/session.h"
#include "tests/support/fakes.h"

namespace {

using namespace kit::base;
using namespace kit::serial;
using testing_support::KitFixture;

class PortTest : public ::testing::Test {
 protected:
  void Queue(const std::string& bytes) {
    for (char c : bytes) PutChar(kit::serial::Port, static_cast<uint8_t>(c));
  }
  SerialPort* port() { return kit::serial::Port; }

  KitFixture kit;
};

// Queued output stays queued until a wait, a delay, a drain or the close, and
// then leaves in one write, byte for byte.
TEST_F(PortTest, OutputLeavesInOneWriteAtTheNextWait) {
  std::string bytes = std::string("\x00\x1a\xff", 3) + std::string(3000, 'q');
  struct Case {
    const char* name;
    std::function<void(SerialPort*)> handover;
  } cases[] = {
      {"GiveUpTimeSlice", [](SerialPort*) { GiveUpTimeSlice(); }},
      {"DelayTicks", [](SerialPort*) { DelayTicks(1); }},
      {"DelayMs", [](SerialPort*) { DelayMs(20); }},
      {"DrainOutput", [](SerialPort* p) { DrainOutput(p, 10); }},
      {"ClosePort",
       [](SerialPort* p) {
         ClosePort(p);
         kit::serial::Port = nullptr;
       }},
  };
  for (const Case& c : cases) {
    kit.line = {};
    kit.OpenRemote();
    Queue(bytes);
    EXPECT_EQ(kit.line.write_calls, 0) << c.name;
    c.handover(port());
    EXPECT_EQ(kit.line.output, bytes) << c.name;
    EXPECT_EQ(kit.line.write_calls, 1) << c.name;
    if (port() != nullptr) ClosePort(port());
    kit::serial::Port = nullptr;
  }
}

TEST_F(PortTest, QueuedOutputReachesTheLineAtTheExit) {
  int code = kit.Run([&] {
    kit.OpenRemote();
    Queue("Goodbye!\r\n");
    kit::base::Halt(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kit.line.output, "Goodbye!\r\n");
  EXPECT_EQ(kit.line.write_calls, 1);
  EXPECT_TRUE(kit.line.closed);
}

TEST_F(PortTest, TheOutputBufferHolds5000Bytes) {
  kit.line.accept = 0;  // the caller reads nothing
  kit.OpenRemote();
  int queued = 0;
  while (TransmitReady(port()) && queued < 6000) {
    PutChar(port(), static_cast<uint8_t>(queued % 251));
    ++queued;
  }
  EXPECT_EQ(queued, 5000);
  EXPECT_FALSE(TransmitterEmpty(port()));

  kit.line.accept = 1000;  // room for a part
  EXPECT_TRUE(TransmitReady(port()));
  PutChar(port(), 'z');
  kit.line.accept = -1;
  DrainOutput(port(), 10);
  ASSERT_EQ(kit.line.output.size(), 5001u);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(static_cast<uint8_t>(kit.line.output[static_cast<size_t>(i)]), i % 251) << i;
  }
  EXPECT_EQ(kit.line.output.back(), 'z');
  EXPECT_TRUE(TransmitterEmpty(port()));
}

TEST_F(PortTest, DrainOutputGivesUpAfterItsTicks) {
  kit.line.accept = 0;
  kit.OpenRemote();
  Queue("stuck");
  long before = kit.clock.waited_ms;
  DrainOutput(port(), 10);
  long waited = kit.clock.waited_ms - before;
  EXPECT_GE(waited, 10 * 1000 * 92 / 1675);
  EXPECT_LE(waited, 12 * 1000 * 92 / 1675 + 100);
  EXPECT_EQ(QueuedOutput(port()), 5);
}

TEST_F(PortTest, FlushesDiscardWhatWaits) {
  kit.OpenRemote();
  kit.line.input = "typed ahead";
  EXPECT_TRUE(CharReady(port()));
  EXPECT_EQ(GetChar(port()), 't');
  FlushInput(port());
  EXPECT_FALSE(CharReady(port()));
  GetChar(port());
  EXPECT_EQ(PortStatus, kStatusNoChar);

  Queue("unsent");
  FlushOutput(port());
  DrainOutput(port(), 10);
  EXPECT_EQ(kit.line.output, "");
}

// Option 32 of the UART driver decides whether ClosePort lowers DTR and RTS.
TEST_F(PortTest, HangUpOnCloseFollowsOption32) {
  struct Case {
    const char* name;
    Driver driver;
    bool clear;
    bool hupcl;
  } cases[] = {
      {"UART default", Driver::Uart, false, true},
      {"UART, option cleared", Driver::Uart, true, false},
      {"FOSSIL", Driver::Fossil, false, false},
  };
  for (const Case& c : cases) {
    kit.line = {};
    SelectDriver(c.driver);
    SerialPort* p = OpenPort(0, 5000, 5000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PortOptionsOn(p, kOptionDropDtrAtClose), c.driver == Driver::Uart) << c.name;
    if (c.clear) ClearPortOptions(p, kOptionDropDtrAtClose);
    ClosePort(p);
    EXPECT_EQ(kit.line.hupcl, c.hupcl) << c.name;
    EXPECT_TRUE(kit.line.closed) << c.name;
  }
}

// A low DCD is read as no carrier, but the line stays usable: with the carrier
// check off (-C) the session goes on talking.
TEST_F(PortTest, ALowCarrierDoesNotCloseTheLine) {
  kit.OpenRemote();
  kit.line.carrier = false;
  EXPECT_FALSE(CarrierDetect(port()));
  kit.line.carrier = true;
  EXPECT_TRUE(CarrierDetect(port()));
  Queue("hello");
  GiveUpTimeSlice();
  EXPECT_EQ(kit.line.output, "hello");
}

// A line whose carrier can go only with what its own calls learn (a pty, a socket)
// is asked once; its answer stands until the port next calls it for anything.
// A line with modem lines is asked at every test.
TEST_F(PortTest, AKeptCarrierIsAskedAgainAfterTheNextCallOnTheLine) {
  struct Case {
    const char* name;
    std::function<void(SerialPort*)> call;
  } cases[] = {
      {"hand-over", [](SerialPort* p) { PushOutput(p); }},
      {"read", [](SerialPort* p) { CharReady(p); }},
      {"wait", [](SerialPort*) { GiveUpTimeSlice(); }},
      {"poll events", [](SerialPort* p) { NoteLineEvents(p, POLLIN, false); }},
      {"descriptor", [](SerialPort* p) { PortPollFd(p); }},
  };
  for (const Case& c : cases) {
    kit.line = {};
    kit.line.carrier_kept = true;
    kit.OpenRemote();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(CarrierDetect(port())) << c.name;
    Queue("queued, not handed over");
    EXPECT_TRUE(CarrierDetect(port())) << c.name;
    EXPECT_EQ(kit.line.carrier_asks, 1) << c.name;
    c.call(port());
    EXPECT_TRUE(CarrierDetect(port())) << c.name;
    EXPECT_EQ(kit.line.carrier_asks, 2) << c.name;
    ClosePort(port());
    kit::serial::Port = nullptr;
  }

  kit.line = {};
  kit.OpenRemote();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(CarrierDetect(port()));
  EXPECT_EQ(kit.line.carrier_asks, 3);
}

// The caller of a kept line hangs up: the loss shows at the next hand-over, which
// finds the line gone, and stays.
TEST_F(PortTest, AKeptCarrierGoesWithTheNextHandOver) {
  kit.line.carrier_kept = true;
  kit.OpenRemote();
  EXPECT_TRUE(CarrierDetect(port()));
  kit.line.carrier = false;
  Queue("after the call");
  EXPECT_TRUE(CarrierDetect(port())) << "nothing has told the port yet";
  PushOutput(port());
  EXPECT_FALSE(CarrierDetect(port()));
  kit.line.carrier = true;
  EXPECT_FALSE(CarrierDetect(port())) << "a line that has gone stays gone";
}

TEST_F(PortTest, BadBufferSizesAndAFullRegistryFailTheOpen) {
  EXPECT_EQ(OpenPort(0, 9, 5000), nullptr);
  EXPECT_EQ(PortStatus, kStatusBadBufferSize);
  EXPECT_EQ(OpenPort(0, 5000, 65522), nullptr);
  EXPECT_EQ(PortStatus, kStatusBadBufferSize);
  for (int i = 0; i < 36; ++i) ASSERT_NE(OpenPort(0, 10, 10), nullptr) << i;
  EXPECT_EQ(OpenPort(0, 10, 10), nullptr);
  EXPECT_EQ(PortStatus, kStatusNoFreeSlot);
}

}  // namespace

// The rlogin layer byte by byte: the handshake's fields at their bounds and past
// them, fed whole and one byte at a time; the window-size message split anywhere;
// 0xFF in the caller's data; the device's answer and its held output.
#include "kit/serial/rlogin.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/serial/telnet.h"
#include "tests/support/fakes.h"

namespace {

using kit::serial::ByteSink;
using kit::serial::RloginCallerName;
using kit::serial::RloginDevice;
using kit::serial::RloginParser;
using kit::serial::RloginState;
using namespace std::string_literals;

std::string Handshake(const std::string& first, const std::string& second,
                      const std::string& terminal) {
  return std::string(1, '\0') + first + '\0' + second + '\0' + terminal + '\0';
}

// Feeds in, whole or a byte at a time, and returns the data handed on.
std::string FeedAll(RloginParser& p, const std::string& in, bool byte_by_byte) {
  std::string data;
  uint8_t buf[4 * 512];
  size_t step = byte_by_byte ? 1 : in.size();
  for (size_t at = 0; at < in.size(); at += step) {
    ByteSink sink{buf, sizeof buf, 0};
    for (size_t i = at; i < at + step && i < in.size(); ++i)
      p.Feed(static_cast<uint8_t>(in[i]), sink);
    data.append(reinterpret_cast<const char*>(buf), sink.len);
  }
  return data;
}

TEST(RloginParserTest, HandshakeFieldsAtAndPastTheirBounds) {
  const std::string name32(32, 'n'), name33(33, 'n'), term64(64, 't'), term65(65, 't');
  struct Case {
    std::string in;
    RloginState state;
    std::string caller, terminal;
  } cases[] = {
      {Handshake("secret", "Annie", "ansi/38400"), RloginState::kDone, "Annie", "ansi/38400"},
      {Handshake("", "Annie", "ansi/38400"), RloginState::kDone, "Annie", "ansi/38400"},
      {Handshake("secret", "Annie", ""), RloginState::kDone, "Annie", ""},
      {Handshake(name32, name32, term64), RloginState::kDone, name32, term64},
      {Handshake("secret", "", "ansi"), RloginState::kMalformed, "", ""},
      {Handshake(name33, "Annie", "ansi"), RloginState::kTooLong, "", ""},
      {Handshake("secret", name33, "ansi"), RloginState::kTooLong, "", ""},
      {Handshake("secret", "Annie", term65), RloginState::kTooLong, "", ""},
      {"secret\0Annie\0ansi\0\0"s, RloginState::kMalformed, "", ""},
      {Handshake("secret", "An\x1bnie", "ansi"), RloginState::kMalformed, "", ""},
      {Handshake("secret", "Ann\xe9", "ansi"), RloginState::kDone, "Ann\xe9", "ansi"},
      // Missing NULs: the handshake is not complete, so the caller waits for it.
      {"\0secret\0Annie\0ansi"s, RloginState::kPending, "", ""},
      {std::string(1, '\0') + "secretAnnieansi", RloginState::kPending, "", ""},
  };
  for (const Case& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      RloginParser p;
      std::string data = FeedAll(p, c.in, byte_by_byte);
      EXPECT_EQ(p.State(), c.state) << c.in.size() << " " << byte_by_byte;
      EXPECT_EQ(data, "");
      EXPECT_EQ(p.Result().caller, c.caller);
      EXPECT_EQ(p.Result().terminal, c.terminal);
    }
  }
}

TEST(RloginParserTest, TheCallersNameIsTheOneTheSysopChose) {
  RloginParser first(RloginCallerName::kFirst);
  FeedAll(first, Handshake("Annie", "secret", "vt100"), false);
  EXPECT_EQ(first.Result().caller, "Annie");
  RloginParser second(RloginCallerName::kSecond);
  FeedAll(second, Handshake("secret", "Annie", "vt100"), false);
  EXPECT_EQ(second.Result().caller, "Annie");
}

TEST(RloginParserTest, TheOtherNameIsComparedWithTheSecret) {
  struct Case {
    std::string secret, other;
    bool matches;
  } cases[] = {
      {"", "anything", true},       {"", "", true},
      {"s3cret", "s3cret", true},   {"s3cret", "s3cre", false},
      {"s3cret", "s3cret!", false}, {"s3cret", "S3cret", false},
      {"s3cret", "", false},        {std::string(33, 'x'), std::string(32, 'x'), false},
  };
  for (const Case& c : cases) {
    RloginParser p(RloginCallerName::kSecond, c.secret);
    FeedAll(p, Handshake(c.other, "Annie", "ansi"), false);
    ASSERT_EQ(p.State(), RloginState::kDone);
    EXPECT_EQ(p.Result().other_matches, c.matches) << c.secret << " " << c.other;
  }
}

// After the handshake: data passes as it is, window-size messages go, 0xFF that
// starts no message is data.
TEST(RloginParserTest, WindowSizeMessagesAreTakenOutAndOtherBytesPass) {
  const std::string window =
      "\xff\xff"
      "ss"
      "\x00\x19\x00\x84\x00\x00\x00\x00"s;  // 25x132
  struct Case {
    std::string in, data;
    uint16_t cols, rows;
  } cases[] = {
      {"hello", "hello", 0, 0},
      {"a" + window + "b", "ab", 132, 25},
      {"\xff", "", 0, 0},  // held: it may start a message
      {"\xff"
       "a",
       "\xff"
       "a",
       0, 0},
      {"\xff\xff"
       "a",
       "\xff\xff"
       "a",
       0, 0},
      {"\xff\xff"
       "sa",
       "\xff\xff"
       "sa",
       0, 0},
      {"\xff\xff\xff"
       "a",
       "\xff\xff\xff"
       "a",
       0, 0},
      {"\xff" + window, "\xff", 132, 25},
      {"\xff\xff"
       "s" +
           window,
       "\xff\xff"
       "s",
       132, 25},
      {std::string(1, '\0') + "\x80\xfe", std::string(1, '\0') + "\x80\xfe", 0, 0},
  };
  for (const Case& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      RloginParser p;
      FeedAll(p, Handshake("", "Annie", "ansi"), false);
      EXPECT_EQ(FeedAll(p, c.in, byte_by_byte), c.data) << c.in;
      EXPECT_EQ(p.Cols(), c.cols);
      EXPECT_EQ(p.Rows(), c.rows);
    }
  }
}

// The handshake and a window-size message in two reads split at every byte: the
// same data and size wherever the split falls.
TEST(RloginParserTest, ASplitAtAnyByteChangesNothing) {
  const std::string in = Handshake("pw", "Annie", "ansi/9600") + "ab" +
                         "\xff\xff"
                         "ss"
                         "\x00\x18\x00\x50\x01\x02\x03\x04"s +
                         "c\xff"
                         "d";
  for (size_t split = 0; split <= in.size(); ++split) {
    RloginParser p;
    std::string data = FeedAll(p, in.substr(0, split), false);
    data += FeedAll(p, in.substr(split), false);
    EXPECT_EQ(data,
              "abc\xff"
              "d")
        << split;
    EXPECT_EQ(p.Cols(), 80);
    EXPECT_EQ(p.Rows(), 24);
    EXPECT_EQ(p.Result().caller, "Annie");
  }
}

class RloginDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { kit::serial::ResetCallerWindow(); }
  void TearDown() override {
    kit::serial::ResetCallerWindow();
    kit::serial::ResetRlogin();
  }
  testing_support::FakeLine::State line;
};

// One NUL answers the handshake, before any output, which waits for it; the
// window size reaches the status bar's record.
TEST_F(RloginDeviceTest, TheHandshakeIsAnsweredBeforeAnyOutput) {
  RloginDevice dev(std::make_unique<testing_support::FakeLine>(&line), RloginCallerName::kSecond,
                   "");
  uint8_t buf[256];
  EXPECT_EQ(dev.Write(reinterpret_cast<const uint8_t*>("x"), 1), 0);
  line.input = std::string(1, '\0') + "pw";
  EXPECT_EQ(dev.Read(buf, sizeof buf), 0);
  EXPECT_EQ(kit::serial::RloginResult().state, RloginState::kPending);
  line.input = std::string("\0Annie\0ansi\0", 12) +
               "k\xff\xff"
               "ss\x00\x19\x00\x50\x00\x00\x00\x00"s;
  EXPECT_EQ(dev.Read(buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 'k');
  EXPECT_EQ(line.output, std::string(1, '\0'));
  EXPECT_EQ(kit::serial::RloginResult().caller, "Annie");
  EXPECT_EQ(kit::serial::CallerWindowSize().cols, 80);
  EXPECT_EQ(kit::serial::CallerWindowSize().rows, 25);
  EXPECT_EQ(dev.Write(reinterpret_cast<const uint8_t*>("\xff\x00x"), 3), 3);
  EXPECT_EQ(line.output, std::string("\0\xff\0x", 4));
}

// A handshake that fails reads as the other end gone, and nothing answers it.
TEST_F(RloginDeviceTest, AFailedHandshakeReadsAsGone) {
  RloginDevice dev(std::make_unique<testing_support::FakeLine>(&line), RloginCallerName::kSecond,
                   "");
  uint8_t buf[256];
  line.input = "no leading NUL";
  EXPECT_EQ(dev.Read(buf, sizeof buf), -1);
  EXPECT_EQ(kit::serial::RloginResult().state, RloginState::kMalformed);
  EXPECT_EQ(line.output, "");
}

}  // namespace

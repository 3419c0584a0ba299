// Telnet on the caller's line: a parser that takes the client's commands out of
// the input and answers them, and a line device that wraps another one with it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "kit/serial/byte_sink.h"
#include "kit/serial/line_layer.h"

namespace kit::serial {

namespace telnet {
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr uint8_t kSb = 250, kSe = 240;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3, kNaws = 31;
}  // namespace telnet

// The caller's window as the client last reported it (NAWS); 0 when unknown.
struct CallerWindow {
  uint16_t cols = 0;
  uint16_t rows = 0;
};
const CallerWindow& CallerWindowSize();
void NoteCallerWindow(CallerWindow size);
void ResetCallerWindow();

// The telnet receive side as a state machine fed one byte at a time: data bytes
// go to the data sink, answers to the client's requests to the reply sink. Each
// fed byte adds at most one data byte and three reply bytes.
class TelnetParser {
 public:
  // The opening offers: WILL ECHO, WILL SGA, DO SGA, WILL and DO BINARY.
  void Start(ByteSink& replies);
  void Feed(uint8_t b, ByteSink& data, ByteSink& replies);
  // Whether an option is on for our side (local) or the client's.
  bool LocalOn(uint8_t option) const { return us_[option] == kYes; }
  bool RemoteOn(uint8_t option) const { return him_[option] == kYes; }
  // The window size from the last complete NAWS subnegotiation.
  CallerWindow Window() const { return window_; }

 private:
  // One side of an option, as RFC 1143 keeps it (without the queue bits).
  enum OptionState : uint8_t { kNo, kYes, kWantNo, kWantYes };
  enum class State : uint8_t { kData, kCr, kIac, kVerb, kSb, kSbIac };

  void Negotiate(uint8_t verb, uint8_t option, ByteSink& replies);
  void EndSubnegotiation();

  State state_ = State::kData;
  uint8_t verb_ = 0;
  std::array<OptionState, 256> us_{};
  std::array<OptionState, 256> him_{};
  std::array<uint8_t, 16> sb_{};  // the start of a subnegotiation's bytes
  size_t sb_len_ = 0;
  CallerWindow window_;
};

// Another line device spoken to in telnet: commands taken out of the input and
// answered, every 0xFF of output doubled, the opening offers sent at once. Its
// queue takes max_write bytes doubled.
class TelnetDevice : public LineLayer {
 public:
  explicit TelnetDevice(std::unique_ptr<LineDevice> inner, size_t max_write = kDefaultMaxWrite);

  long Read(uint8_t* buf, unsigned long n) override;
  long Write(const uint8_t* buf, unsigned long n) override;
  // Input stays unread while the queue has no room for the answer one more byte
  // may need: a client that floods requests and reads nothing is not served.
  long InputHeldMs() override;

  const TelnetParser& parser() const { return parser_; }

 private:
  TelnetParser parser_;
  std::array<uint8_t, 512> in_{};
};

}  // namespace kit::serial

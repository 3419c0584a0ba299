// Telnet on the caller's line: option negotiation by RFC 1143's rules, so that a
// reply which only confirms the current state is never answered and no loop starts.
#include "kit/serial/telnet.h"

#include <algorithm>

namespace kit::serial {

namespace {

constexpr uint8_t kCr = 13, kLf = 10, kNul = 0;

// The window record of this file, shown by the sysop's status bar.
struct TelnetFileState {
  CallerWindow window;
} file_state;

// Options the door turns on for its own side: it echoes, needs no go-ahead and
// sends 8-bit code page 437.
bool LocalOptionWanted(uint8_t option) {
  return option == telnet::kEcho || option == telnet::kSga || option == telnet::kBinary;
}

// Options the door lets the client turn on; its echo is refused, since the door
// echoes itself.
bool RemoteOptionWanted(uint8_t option) {
  return option == telnet::kSga || option == telnet::kBinary || option == telnet::kNaws;
}

// One three-byte negotiation command.
void PutCommand(ByteSink& out, uint8_t verb, uint8_t option) {
  out.Put(telnet::kIac);
  out.Put(verb);
  out.Put(option);
}

}  // namespace

// The window record: read by the status bar, noted by the telnet device.
const CallerWindow& CallerWindowSize() { return file_state.window; }
void NoteCallerWindow(CallerWindow size) { file_state.window = size; }
void ResetCallerWindow() { file_state = {}; }

// Sends the door's offers and asks the client for what it needs of it.
void TelnetParser::Start(ByteSink& replies) {
  using namespace telnet;
  us_[kEcho] = us_[kSga] = us_[kBinary] = kWantYes;
  him_[kSga] = him_[kBinary] = kWantYes;
  PutCommand(replies, kWill, kEcho);
  PutCommand(replies, kWill, kSga);
  PutCommand(replies, kDo, kSga);
  PutCommand(replies, kWill, kBinary);
  PutCommand(replies, kDo, kBinary);
}

// One received byte: data passes (IAC IAC as one 0xFF, CR NUL and CR LF as one CR),
// commands are taken out and answered.
void TelnetParser::Feed(uint8_t b, ByteSink& data, ByteSink& replies) {
  using namespace telnet;
  switch (state_) {
    case State::kCr:
      if (b == kNul || b == kLf) {
        state_ = State::kData;
        return;
      }
      [[fallthrough]];
    case State::kData:
      if (b == kIac) {
        state_ = State::kIac;
      } else {
        data.Put(b);
        state_ = b == kCr ? State::kCr : State::kData;
      }
      return;
    case State::kIac:
      if (b == kIac) {
        data.Put(b);
        state_ = State::kData;
      } else if (b >= kWill && b <= kDont) {
        verb_ = b;
        state_ = State::kVerb;
      } else if (b == kSb) {
        sb_len_ = 0;
        state_ = State::kSb;
      } else {
        state_ = State::kData;  // a two-byte command: nothing the door acts on
      }
      return;
    case State::kVerb:
      state_ = State::kData;
      Negotiate(verb_, b, replies);
      return;
    case State::kSb:
      if (b == kIac) {
        state_ = State::kSbIac;
      } else if (sb_len_ < sb_.size()) {
        sb_[sb_len_++] = b;
      }
      return;
    case State::kSbIac:
      if (b == kSe) {
        state_ = State::kData;
        EndSubnegotiation();
      } else if (b == kIac) {
        if (sb_len_ < sb_.size()) sb_[sb_len_++] = b;
        state_ = State::kSb;
      } else {
        // A command inside a subnegotiation ends it unfinished; the command counts.
        state_ = State::kIac;
        Feed(b, data, replies);
      }
      return;
  }
}

// The client's WILL, WONT, DO or DONT for option, answered only where it asks for
// a change: a request is agreed to or refused, a reply to our own request is not
// answered.
void TelnetParser::Negotiate(uint8_t verb, uint8_t option, ByteSink& replies) {
  using namespace telnet;
  bool about_us = verb == kDo || verb == kDont;
  bool enable = verb == kWill || verb == kDo;
  OptionState& s = about_us ? us_[option] : him_[option];
  bool wanted = about_us ? LocalOptionWanted(option) : RemoteOptionWanted(option);
  uint8_t agree = about_us ? kWill : kDo;
  uint8_t refuse = about_us ? kWont : kDont;
  if (enable) {
    switch (s) {
      case kNo:
        if (wanted) {
          s = kYes;
          PutCommand(replies, agree, option);
        } else {
          PutCommand(replies, refuse, option);
        }
        break;
      case kWantYes:
        s = kYes;
        break;
      case kWantNo:  // the client overrode our refusal; it is off as we asked
        s = kNo;
        break;
      case kYes:
        break;
    }
  } else {
    if (s == kYes) PutCommand(replies, refuse, option);
    s = kNo;
  }
}

// Takes the window size out of a complete NAWS subnegotiation; others are ignored.
void TelnetParser::EndSubnegotiation() {
  if (sb_len_ != 5 || sb_[0] != telnet::kNaws) return;
  window_.cols = static_cast<uint16_t>(sb_[1] << 8 | sb_[2]);
  window_.rows = static_cast<uint16_t>(sb_[3] << 8 | sb_[4]);
}

// The opening offers go out as soon as the layer is laid over the line.
TelnetDevice::TelnetDevice(std::unique_ptr<LineDevice> inner, size_t max_write)
    : LineLayer(std::move(inner), 2 * max_write) {
  ByteSink sink = QueueRoom();
  parser_.Start(sink);
  Queued(sink);
  PushQueued();
}

// Reads until data has come or nothing more waits; the answers go out at once.
long TelnetDevice::Read(uint8_t* buf, unsigned long n) {
  ByteSink data{buf, n, 0};
  for (;;) {
    if (!PushQueued()) return -1;
    ByteSink replies = QueueRoom();
    // Every third byte at most can make a three-byte answer; with no room for one,
    // nothing is read (InputHeldMs tells the waits to wait for room instead).
    size_t limit = std::min({static_cast<size_t>(n), in_.size(), replies.cap / 3});
    if (limit == 0) return 0;
    long got = inner_->Read(in_.data(), limit);
    if (got <= 0) return got;
    for (long i = 0; i < got; ++i) parser_.Feed(in_[static_cast<size_t>(i)], data, replies);
    Queued(replies);
    CallerWindow w = parser_.Window();
    if (w.cols != CallerWindowSize().cols || w.rows != CallerWindowSize().rows) {
      NoteCallerWindow(w);
    }
    if (data.len > 0) {
      if (!PushQueued()) return -1;
      return static_cast<long>(data.len);
    }
  }
}

long TelnetDevice::InputHeldMs() {
  if (Gone() || QueueFree() >= 3) return inner_->InputHeldMs();
  return StalledMs();
}

// Takes bytes from buf as far as their doubled form fits behind what is queued.
long TelnetDevice::Write(const uint8_t* buf, unsigned long n) {
  if (!PushQueued()) return -1;
  ByteSink out = QueueRoom();
  size_t taken = 0;
  while (taken < n && out.Fits(2)) {
    uint8_t b = buf[taken++];
    out.Put(b);
    if (b == telnet::kIac) out.Put(b);
  }
  Queued(out);
  if (!PushQueued() && taken == 0) return -1;
  return static_cast<long>(taken);
}

}  // namespace kit::serial

// Rlogin on the caller's line: the handshake's fields and the window marker as
// tables, so that the parser holds no text but in fixed arrays.
#include "kit/serial/rlogin.h"

#include <string.h>

#include <algorithm>

#include "kit/serial/telnet.h"

namespace kit::serial {

namespace {

// Each handshake field's bound, by its place in the handshake.
constexpr std::array<size_t, 4> kFieldBound = {0, rlogin::kMaxUserName, rlogin::kMaxUserName,
                                               rlogin::kMaxTerminal};

// The layer's settings for the next line opened, and the last handshake.
struct RloginFileState {
  bool on = false;
  RloginCallerName caller = RloginCallerName::kSecond;
  std::array<uint8_t, rlogin::kMaxUserName + 1> secret{};
  size_t secret_len = 0;
  bool secret_set = false;
  RloginHandshake result;
} file_state;

// Whether a and b (each padded with zeros to the same size) are equal, in a time
// that depends on neither's bytes nor on where they first differ.
template <size_t N>
bool SameInConstantTime(const std::array<uint8_t, N>& a, size_t a_len,
                        const std::array<uint8_t, N>& b, size_t b_len) {
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < N; ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  diff = static_cast<uint8_t>(diff | static_cast<uint8_t>(a_len != b_len));
  return diff == 0;
}

}  // namespace

// The secret is kept in the parser's own array, padded, so that the comparison
// reads the same number of bytes whatever the client sends.
RloginParser::RloginParser(RloginCallerName caller, std::string_view secret) : caller_(caller) {
  secret_set_ = !secret.empty();
  if (secret.size() > secret_.size()) {
    secret_len_ = secret_.size() + 1;  // longer than any name: never equal
  } else {
    std::copy(secret.begin(), secret.end(), secret_.begin());
    secret_len_ = secret.size();
  }
}

// Nothing of the other name or the secret stays in memory after the parser.
RloginParser::~RloginParser() {
  explicit_bzero(text_.data(), sizeof text_);
  explicit_bzero(secret_.data(), sizeof secret_);
}

// One byte: a handshake field's byte or its ending NUL, else data.
void RloginParser::Feed(uint8_t b, ByteSink& data) {
  if (state_ == RloginState::kDone) {
    FeedData(b, data);
    return;
  }
  if (state_ != RloginState::kPending) return;  // a failed handshake takes nothing more
  if (b == 0) {
    EndField();
    return;
  }
  size_t bound = kFieldBound[field_];
  if (field_ == kOpening || (field_ != kTerminal && (b < 0x20 || b == 0x7F))) {
    state_ = RloginState::kMalformed;
  } else if (len_[field_] >= bound) {
    state_ = RloginState::kTooLong;
  } else {
    text_[field_][len_[field_]++] = b;
  }
}

// A NUL ends the field; after the terminal's the handshake is complete, the other
// name compared with the secret and wiped.
void RloginParser::EndField() {
  if (field_ < kTerminal) {
    ++field_;
    return;
  }
  uint8_t mine = caller_ == RloginCallerName::kFirst ? kFirstName : kSecondName;
  uint8_t other = mine == kFirstName ? kSecondName : kFirstName;
  if (len_[mine] == 0) {
    state_ = RloginState::kMalformed;  // a session needs its caller's name
    return;
  }
  std::array<uint8_t, rlogin::kMaxUserName> other_name{};
  std::copy_n(text_[other].begin(), len_[other], other_name.begin());
  result_.other_matches =
      !secret_set_ || SameInConstantTime(other_name, len_[other], secret_, secret_len_);
  explicit_bzero(other_name.data(), sizeof other_name);
  explicit_bzero(text_[other].data(), sizeof text_[other]);
  len_[other] = 0;
  result_.caller.assign(text_[mine].begin(), text_[mine].begin() + len_[mine]);
  result_.terminal.assign(text_[kTerminal].begin(), text_[kTerminal].begin() + len_[kTerminal]);
  result_.state = state_ = RloginState::kDone;
}

// Data after the handshake: the window marker is matched byte by byte; a byte that
// breaks it hands on the part that matched as data, keeping what may start a new
// marker (0xFF 0xFF 0xFF: one 0xFF goes, two stay matched).
void RloginParser::FeedData(uint8_t b, ByteSink& data) {
  constexpr auto& m = rlogin::kWindowMarker;
  if (marker_ == m.size()) {
    body_[body_len_++] = b;
    if (body_len_ == body_.size()) {
      rows_ = static_cast<uint16_t>(body_[0] << 8 | body_[1]);
      cols_ = static_cast<uint16_t>(body_[2] << 8 | body_[3]);
      marker_ = body_len_ = 0;
    }
    return;
  }
  if (b == m[marker_]) {
    ++marker_;
    return;
  }
  if (marker_ == 2 && b == m[1]) {  // 0xFF 0xFF 0xFF: the marker may start one later
    data.Put(m[0]);
    return;
  }
  for (uint8_t i = 0; i < marker_; ++i) data.Put(m[i]);
  marker_ = 0;
  if (b == m[0]) {
    marker_ = 1;
  } else {
    data.Put(b);
  }
}

// The layer's queue holds the one NUL that answers the handshake.
RloginDevice::RloginDevice(std::unique_ptr<LineDevice> inner, RloginCallerName caller,
                           std::string_view secret)
    : LineLayer(std::move(inner), 1), parser_(caller, secret) {}

// Reads until data has come or nothing more waits; the handshake's end is answered
// and noted at once, and a failed one reads as the other end gone.
long RloginDevice::Read(uint8_t* buf, unsigned long n) {
  ByteSink data{buf, n, 0};
  for (;;) {
    if (!PushQueued()) return -1;
    if (parser_.State() == RloginState::kMalformed || parser_.State() == RloginState::kTooLong)
      return -1;
    size_t limit = std::min(static_cast<size_t>(n) / RloginParser::kMaxOut, in_.size());
    if (limit == 0) return 0;
    long got = inner_->Read(in_.data(), limit);
    if (got <= 0) return got;
    for (long i = 0; i < got; ++i) parser_.Feed(in_[static_cast<size_t>(i)], data);
    if (parser_.State() != RloginState::kPending && !answered_) {
      answered_ = true;
      if (parser_.State() == RloginState::kDone) {
        ByteSink nul = QueueRoom();
        nul.Put(0);
        Queued(nul);
        if (!PushQueued()) return -1;
      }
      RloginHandshake result = parser_.Result();
      result.state = parser_.State();
      NoteRloginResult(result);
    }
    if (parser_.Cols() != CallerWindowSize().cols || parser_.Rows() != CallerWindowSize().rows)
      NoteCallerWindow({parser_.Cols(), parser_.Rows()});
    if (data.len > 0) return static_cast<long>(data.len);
    if (parser_.State() == RloginState::kMalformed || parser_.State() == RloginState::kTooLong)
      return -1;
  }
}

// Every byte as it is, once the handshake's NUL has gone ahead of it.
long RloginDevice::Write(const uint8_t* buf, unsigned long n) {
  if (!PushQueued()) return -1;
  if (!answered_ || QueueFree() == 0) return 0;
  return inner_->Write(buf, n);
}

void SetRloginLine(bool on, RloginCallerName caller) {
  file_state.on = on;
  file_state.caller = caller;
}
bool RloginLine() { return file_state.on; }
RloginCallerName RloginCallerField() { return file_state.caller; }

void SetRloginSecret(std::string_view secret) {
  explicit_bzero(file_state.secret.data(), file_state.secret.size());
  file_state.secret_len = std::min(secret.size(), file_state.secret.size());
  std::copy_n(secret.begin(), file_state.secret_len, file_state.secret.begin());
  file_state.secret_set = !secret.empty();
}
bool RloginSecretSet() { return file_state.secret_set; }

// The secret goes as far as one byte past the longest name, which is enough to tell
// that nothing equals it.
std::unique_ptr<LineDevice> LayRlogin(std::unique_ptr<LineDevice> inner) {
  std::string_view secret{reinterpret_cast<const char*>(file_state.secret.data()),
                          file_state.secret_len};
  return std::make_unique<RloginDevice>(std::move(inner), file_state.caller, secret);
}

const RloginHandshake& RloginResult() { return file_state.result; }
void NoteRloginResult(const RloginHandshake& result) { file_state.result = result; }

void ResetRlogin() {
  explicit_bzero(file_state.secret.data(), file_state.secret.size());
  file_state = {};
}

}  // namespace kit::serial

// Rlogin on the caller's line (RFC 1282): the handshake that names the caller, read
// before the session runs, then 8-bit clean both ways with the client's window-size
// messages taken out of the input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kit/serial/byte_sink.h"
#include "kit/serial/line_layer.h"

namespace kit::serial {

namespace rlogin {
// The bounds of the handshake's fields, as rlogind's buffers have them: a user name
// of 32 bytes (UT_NAMESIZE), the terminal type and speed in 64.
constexpr size_t kMaxUserName = 32;
constexpr size_t kMaxTerminal = 64;
// The window-size message's bytes: its marker and four 16-bit numbers (rows,
// columns, pixels across and down).
constexpr std::array<uint8_t, 4> kWindowMarker = {0xFF, 0xFF, 's', 's'};
constexpr size_t kWindowBody = 8;
}  // namespace rlogin

// Which of the handshake's two names is the caller's; the other may be a password.
enum class RloginCallerName : uint8_t { kFirst, kSecond };

// Where the handshake stands.
enum class RloginState : uint8_t {
  kPending,    // not all of it has come yet
  kDone,       // complete: the caller's name and the terminal are known
  kMalformed,  // a field without its leading NUL, a control byte in a name, no name
  kTooLong,    // a field over its bound
};

// The handshake as the session takes it. The other name is never kept: only whether
// it equals the secret the sysop set, compared in constant time and then wiped.
struct RloginHandshake {
  RloginState state = RloginState::kPending;
  std::string caller;    // as sent: code page 437 for a BBS
  std::string terminal;  // "type/speed"
  bool other_matches = false;
};

// The handshake and the data after it, one byte at a time, as a table-driven state
// machine: no allocation, each byte fed gives at most kMaxOut data bytes.
class RloginParser {
 public:
  static constexpr size_t kMaxOut = rlogin::kWindowMarker.size();
  // secret: what the other name must equal (empty: anything; compared by length
  // as well). Bytes past kMaxUserName never match.
  explicit RloginParser(RloginCallerName caller = RloginCallerName::kSecond,
                        std::string_view secret = {});
  ~RloginParser();
  RloginParser(const RloginParser&) = delete;
  RloginParser& operator=(const RloginParser&) = delete;

  void Feed(uint8_t b, ByteSink& data);
  RloginState State() const { return state_; }
  // Once State() is kDone: the handshake's outcome (empty before).
  const RloginHandshake& Result() const { return result_; }
  // The window size from the last complete window-size message; 0 when none came.
  uint16_t Cols() const { return cols_; }
  uint16_t Rows() const { return rows_; }

 private:
  // The handshake's fields in order: the opening NUL (no bytes), the two names,
  // the terminal type and speed.
  enum Field : uint8_t { kOpening, kFirstName, kSecondName, kTerminal, kFields };
  void EndField();
  void FeedData(uint8_t b, ByteSink& data);

  RloginState state_ = RloginState::kPending;
  uint8_t field_ = kOpening;
  RloginCallerName caller_;
  std::array<std::array<uint8_t, rlogin::kMaxTerminal>, kFields> text_{};
  std::array<uint8_t, kFields> len_{};
  std::array<uint8_t, rlogin::kMaxUserName> secret_{};
  size_t secret_len_ = 0;
  bool secret_set_ = false;
  RloginHandshake result_;
  // After the handshake: how much of the window marker has matched, then the
  // message's body.
  uint8_t marker_ = 0;
  uint8_t body_len_ = 0;
  std::array<uint8_t, rlogin::kWindowBody> body_{};
  uint16_t cols_ = 0, rows_ = 0;
};

// Another line device spoken to in rlogin: the handshake read (and answered by one
// NUL) before any data, then every byte as it is but the window-size messages,
// whose size goes to the sysop's status bar as telnet's NAWS does. Output waits
// until the handshake is answered.
class RloginDevice : public LineLayer {
 public:
  RloginDevice(std::unique_ptr<LineDevice> inner, RloginCallerName caller, std::string_view secret);

  long Read(uint8_t* buf, unsigned long n) override;
  long Write(const uint8_t* buf, unsigned long n) override;

  const RloginParser& parser() const { return parser_; }

 private:
  RloginParser parser_;
  bool answered_ = false;
  std::array<uint8_t, 512> in_{};
};

// The rlogin layer for the next OpenPort: off by default; the command line turns it
// on, says which name is the caller's and gives the secret.
void SetRloginLine(bool on, RloginCallerName caller = RloginCallerName::kSecond);
bool RloginLine();
RloginCallerName RloginCallerField();
void SetRloginSecret(std::string_view secret);
bool RloginSecretSet();
// The device laid over inner with those settings (OpenPort).
std::unique_ptr<LineDevice> LayRlogin(std::unique_ptr<LineDevice> inner);
// The handshake of the line opened last, as its device noted it.
const RloginHandshake& RloginResult();
void NoteRloginResult(const RloginHandshake& result);
// The layer off, the secret wiped, the result forgotten (tests, ResetKit).
void ResetRlogin();

}  // namespace kit::serial

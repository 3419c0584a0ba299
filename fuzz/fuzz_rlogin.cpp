// The rlogin layer on arbitrary client bytes: the first bytes choose which name is
// the caller's, a secret, the longest piece the line hands out and the read size;
// the rest is what the client sends. The same handshake, data and window size
// whether fed whole, split at random points or byte by byte; no byte gives more
// than its bound; a complete handshake is answered by one NUL and by nothing else,
// its caller is the chosen field and the secret matches only the other one.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "kit/serial/rlogin.h"
#include "kit/serial/telnet.h"

namespace {

using kit::serial::ByteSink;
using kit::serial::RloginCallerName;
using kit::serial::RloginDevice;
using kit::serial::RloginParser;
using kit::serial::RloginState;

std::string FeedAll(RloginParser& p, std::string_view in) {
  std::string data;
  for (char c : in) {
    std::array<uint8_t, RloginParser::kMaxOut + 1> d{};
    ByteSink sink{d.data(), d.size(), 0};
    p.Feed(static_cast<uint8_t>(c), sink);
    if (sink.len > RloginParser::kMaxOut) fuzz::Fail("one byte gave more than its bound");
    data.append(reinterpret_cast<char*>(d.data()), sink.len);
  }
  return data;
}

struct Through {
  std::string data, written;
  RloginState state = RloginState::kPending;
  uint16_t cols = 0, rows = 0;
};
Through ReadThrough(std::string_view in, RloginCallerName caller, std::string_view secret,
                    size_t max_piece, size_t read_size) {
  auto inner = std::make_unique<fuzz::PieceLine>(in, max_piece, 4096);
  fuzz::PieceLine* line = inner.get();
  RloginDevice device(std::move(inner), caller, secret);
  Through out;
  std::array<uint8_t, 1024> buf{};
  for (;;) {
    long n = device.Read(buf.data(), read_size);
    if (n < 0) break;  // a failed handshake
    if (n == 0 && line->Drained()) break;
    if (n > 0) out.data.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
  }
  out.written = line->written;
  out.state = device.parser().State();
  out.cols = device.parser().Cols();
  out.rows = device.parser().Rows();
  return out;
}

// The handshake's three fields as the input holds them, when it holds all three.
bool Fields(std::string_view in, std::string_view (&f)[3]) {
  if (in.empty() || in[0] != '\0') return false;
  size_t at = 1;
  for (auto& field : f) {
    size_t end = in.find('\0', at);
    if (end == std::string_view::npos) return false;
    field = in.substr(at, end - at);
    at = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Choices in(data, size);
  const RloginCallerName caller =
      in.Byte() & 1 ? RloginCallerName::kFirst : RloginCallerName::kSecond;
  const std::string secret(in.Take(in.Byte() % 40));
  const size_t max_piece = 1 + in.Byte();
  const size_t read_size = 4 + in.Byte() % 252;
  const std::string_view stream = in.Rest();

  RloginParser whole(caller, secret);
  const std::string fed = FeedAll(whole, stream);
  if (whole.State() != RloginState::kDone && !fed.empty())
    fuzz::Fail("data before the handshake was complete");

  if (whole.State() == RloginState::kDone) {
    std::string_view f[3];
    if (!Fields(stream, f)) fuzz::Fail("a handshake done without its fields");
    std::string_view mine = caller == RloginCallerName::kFirst ? f[0] : f[1];
    std::string_view other = caller == RloginCallerName::kFirst ? f[1] : f[0];
    if (whole.Result().caller != mine) fuzz::Fail("the caller is not the chosen name");
    if (whole.Result().terminal != f[2]) fuzz::Fail("the terminal is not the third field");
    if (whole.Result().other_matches != (secret.empty() || other == secret))
      fuzz::Fail("the secret compared otherwise");
  }

  for (size_t piece : {max_piece, size_t{1}}) {
    Through t = ReadThrough(stream, caller, secret, piece, piece == 1 ? 4 : read_size);
    if (t.state != whole.State()) fuzz::Fail("split, the handshake ends otherwise");
    if (t.data != fed) fuzz::Fail("split, other data");
    if (t.cols != whole.Cols() || t.rows != whole.Rows()) fuzz::Fail("split, another window");
    std::string answer = whole.State() == RloginState::kDone ? std::string(1, '\0') : "";
    if (t.written != answer) fuzz::Fail("the handshake answered otherwise");
    kit::serial::ResetRlogin();
    kit::serial::ResetCallerWindow();
  }
  return 0;
}

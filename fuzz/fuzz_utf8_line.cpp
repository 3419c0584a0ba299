// The UTF-8 caller's line on arbitrary bytes: the first three bytes choose the
// longest piece the line hands out, the read size and the bytes the line takes per
// write; the rest is both what the caller sends and what the door writes. Decoding
// and encoding give the same bytes whole, split at random points and byte by byte,
// within each byte's bound; and code page 437 text encoded and decoded again comes
// back exactly as it was (keys are the key reader's, so ESC and DEL pass too).
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "kit/serial/utf8_line.h"

namespace {

using kit::serial::ByteSink;
using kit::serial::Utf8Decoder;
using kit::serial::Utf8Device;
using kit::serial::Utf8Encoder;

// Fed one call per byte into a sink of the machine's bound, which no byte may fill
// past it.
template <class Machine>
std::string FeedAll(Machine& m, std::string_view in) {
  std::string out;
  for (char c : in) {
    uint8_t buf[Machine::kMaxOut + 1];
    ByteSink sink{buf, sizeof buf, 0};
    m.Feed(static_cast<uint8_t>(c), sink);
    if (sink.len > Machine::kMaxOut) fuzz::Fail("one byte gave more than its bound");
    out.append(reinterpret_cast<char*>(buf), sink.len);
  }
  return out;
}

// All of the input into one sink.
std::string DecodeWhole(std::string_view in) {
  Utf8Decoder d;
  std::string out(in.size() * Utf8Decoder::kMaxOut, '\0');
  ByteSink sink{reinterpret_cast<uint8_t*>(out.data()), out.size(), 0};
  for (char c : in) d.Feed(static_cast<uint8_t>(c), sink);
  out.resize(sink.len);
  return out;
}

std::string EncodeWhole(std::string_view in) {
  Utf8Encoder e;
  std::string out(in.size() * Utf8Encoder::kMaxOut, '\0');
  ByteSink sink{reinterpret_cast<uint8_t*>(out.data()), out.size(), 0};
  for (char c : in) e.Feed(static_cast<uint8_t>(c), sink);
  out.resize(sink.len);
  return out;
}

// What the port reads through the device on a line that splits the input.
std::string ReadThrough(std::string_view in, size_t max_piece, size_t read_size) {
  auto inner = std::make_unique<fuzz::PieceLine>(in, max_piece, 1);
  fuzz::PieceLine* line = inner.get();
  Utf8Device device(std::move(inner));
  std::string out;
  std::array<uint8_t, 256> buf{};
  auto read_dry = [&] {
    for (;;) {
      long n = device.Read(buf.data(), read_size);
      if (n < 0) fuzz::Fail("the device lost a line that stays");
      if (n == 0 && line->Drained()) return;
      out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
    }
  };
  read_dry();
  return out;
}

// What the line sees of the door's output written through the device in random
// chunks, the line taking accept bytes per write.
std::string WriteThrough(std::string_view out, size_t accept) {
  auto inner = std::make_unique<fuzz::PieceLine>(std::string_view(), 1, accept);
  fuzz::PieceLine* line = inner.get();
  Utf8Device device(std::move(inner));
  fuzz::Random random(out);
  for (size_t at = 0; at < out.size();) {
    size_t n = 1 + random.Below(out.size() - at);
    long took = device.Write(reinterpret_cast<const uint8_t*>(out.data()) + at, n);
    if (took <= 0) fuzz::Fail("the device took nothing of a line that takes all");
    at += static_cast<size_t>(took);
  }
  return line->written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Kit kit;
  fuzz::Choices in(data, size);
  const size_t max_piece = 1 + in.Byte();
  const size_t read_size = 1 + in.Byte();
  const size_t accept = 1 + in.Byte();
  const std::string_view stream = in.Rest();

  const std::string decoded = DecodeWhole(stream);
  Utf8Decoder bytewise;
  if (FeedAll(bytewise, stream) != decoded) fuzz::Fail("decoded byte by byte differs from whole");
  if (ReadThrough(stream, max_piece, read_size) != decoded) {
    fuzz::Fail("decoded split at random points differs from whole");
  }
  if (ReadThrough(stream, 1, 1) != decoded) fuzz::Fail("read byte by byte differs");

  const std::string encoded = EncodeWhole(stream);
  Utf8Encoder encoder;
  if (FeedAll(encoder, stream) != encoded) fuzz::Fail("encoded byte by byte differs from whole");
  if (WriteThrough(stream, accept) != encoded) {
    fuzz::Fail("encoded split at random points differs from whole");
  }
  if (WriteThrough(stream, 1) != encoded) fuzz::Fail("written byte by byte differs");

  if (DecodeWhole(EncodeWhole(stream)) != stream) {
    fuzz::Fail("code page 437 text did not round-trip");
  }
  return 0;
}

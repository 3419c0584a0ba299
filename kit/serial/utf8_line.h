// A caller on a UTF-8 terminal: code page 437 recoded both ways on the line.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "kit/serial/byte_sink.h"
#include "kit/serial/line_layer.h"

namespace kit::serial {

// Output byte by byte: bytes 0x80-0xFF become their code page 437 glyphs in UTF-8;
// controls and escape sequences (ASCII all through) pass as they are. Each byte
// adds at most kMaxOut bytes.
class Utf8Encoder {
 public:
  static constexpr size_t kMaxOut = 3;
  void Feed(uint8_t b, ByteSink& out);
};

// Input as a state machine: UTF-8 to code page 437 ("?" for a character it lacks,
// a malformed sequence dropped). ASCII passes as it came, so the terminal's key
// sequences and DEL reach the key reader, which decodes them on every line. Each
// byte adds at most kMaxOut bytes.
class Utf8Decoder {
 public:
  static constexpr size_t kMaxOut = 1;
  void Feed(uint8_t b, ByteSink& out);

 private:
  // The UTF-8 sequence in progress.
  char32_t cp_ = 0;
  char32_t min_ = 0;  // the least code point its length may carry
  uint8_t need_ = 0;  // continuation bytes still to come
};

// Another line device recoded for a UTF-8 caller. Its queue takes the recoded
// form of max_write bytes, so that a screen handed over in one Write leaves in one.
class Utf8Device : public LineLayer {
 public:
  explicit Utf8Device(std::unique_ptr<LineDevice> inner, size_t max_write = kDefaultMaxWrite)
      : LineLayer(std::move(inner), max_write * Utf8Encoder::kMaxOut) {}

  long Read(uint8_t* buf, unsigned long n) override;
  long Write(const uint8_t* buf, unsigned long n) override;
  // Every byte from 0x80 up that Read gives is a character decoded from UTF-8.
  bool DecodesText() const override { return true; }
  // What is decoded and not yet read goes with the inner device's input.
  void DiscardInput() override;
  // Decoded bytes are handed on only when the line is looked at again.
  int WakeIntervalMs() override;

 private:
  Utf8Encoder encoder_;
  Utf8Decoder decoder_;
  std::array<uint8_t, 256> in_{};
  std::array<uint8_t, 256 * Utf8Decoder::kMaxOut> ready_{};  // ready_[ready_pos_, ready_end_)
  size_t ready_pos_ = 0, ready_end_ = 0;
};

}  // namespace kit::serial

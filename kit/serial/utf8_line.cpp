// The UTF-8 caller's line: the code page recoded on the way out and in.
#include "kit/serial/utf8_line.h"

#include <algorithm>
#include <cstring>

#include "kit/console/cp437.h"

namespace kit::serial {

namespace {

// The code page 437 byte of a character above ASCII; '?' when it has none.
uint8_t Cp437Byte(char32_t cp) {
  for (int c = 0x80; c <= 0xFF; ++c) {
    if (console::Cp437Glyph(static_cast<uint8_t>(c)) == cp) return static_cast<uint8_t>(c);
  }
  return '?';
}

}  // namespace

// One byte of output: ASCII as it is, the upper half as its glyph in UTF-8.
void Utf8Encoder::Feed(uint8_t b, ByteSink& out) {
  if (b < 0x80) {
    out.Put(b);
    return;
  }
  char glyph[4];
  int n = console::Cp437GlyphUtf8(b, glyph);
  for (int i = 0; i < n; ++i) out.Put(static_cast<uint8_t>(glyph[i]));
}

// One received byte: UTF-8 gathered into characters, each handed on as its code
// page 437 byte.
void Utf8Decoder::Feed(uint8_t b, ByteSink& out) {
  if (need_ > 0) {
    if ((b & 0xC0) == 0x80) {
      cp_ = cp_ << 6 | (b & 0x3F);
      if (--need_ > 0) return;
      bool valid = cp_ >= min_ && cp_ <= 0x10FFFF && !(cp_ >= 0xD800 && cp_ <= 0xDFFF);
      if (valid) out.Put(Cp437Byte(cp_));
      return;
    }
    need_ = 0;  // cut short: the sequence is dropped, b starts afresh
  }
  if (b < 0x80) {
    out.Put(b);
  } else if (b >= 0xC2 && b <= 0xDF) {
    cp_ = b & 0x1F, need_ = 1, min_ = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    cp_ = b & 0x0F, need_ = 2, min_ = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    cp_ = b & 0x07, need_ = 3, min_ = 0x10000;
  }
  // Any other byte cannot start a sequence and is dropped.
}

// Hands out what is decoded.
long Utf8Device::Read(uint8_t* buf, unsigned long n) {
  if (!PushQueued()) return -1;  // output left queued goes out at every look for keys
  if (ready_pos_ == ready_end_) {
    ready_pos_ = ready_end_ = 0;
    ByteSink out{ready_.data(), ready_.size(), 0};
    long got = inner_->Read(in_.data(), in_.size());
    if (got < 0) return got;
    for (long i = 0; i < got; ++i) decoder_.Feed(in_[static_cast<size_t>(i)], out);
    ready_end_ = out.len;
  }
  size_t give = std::min(static_cast<size_t>(n), ready_end_ - ready_pos_);
  std::memcpy(buf, ready_.data() + ready_pos_, give);
  ready_pos_ += give;
  return static_cast<long>(give);
}

// Decoded bytes not yet handed on are bytes no descriptor announces.
int Utf8Device::WakeIntervalMs() {
  if (ready_pos_ < ready_end_) return kLineLookMs;
  return LineLayer::WakeIntervalMs();
}

// Decoded bytes not yet handed on go with the inner device's input.
void Utf8Device::DiscardInput() {
  ready_pos_ = ready_end_ = 0;
  inner_->DiscardInput();
}

// Takes bytes from buf as far as their recoded form fits behind what is queued.
long Utf8Device::Write(const uint8_t* buf, unsigned long n) {
  if (!PushQueued()) return -1;
  ByteSink out = QueueRoom();
  size_t taken = 0;
  while (taken < n && out.Fits(Utf8Encoder::kMaxOut)) encoder_.Feed(buf[taken++], out);
  Queued(out);
  if (!PushQueued() && taken == 0) return -1;
  return static_cast<long>(taken);
}

}  // namespace kit::serial

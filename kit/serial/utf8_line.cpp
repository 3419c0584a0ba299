// The UTF-8 caller's line: the code page recoded on the way out and in, and the
// keys of an xterm-like terminal made the kit's own.
#include "kit/serial/utf8_line.h"

#include <algorithm>
#include <cstring>

#include "kit/base/ticks.h"
#include "kit/console/cp437.h"

namespace kit::serial {

namespace {

constexpr uint8_t kEsc = 27, kDel = 0x7F, kBackspace = 8;
// The kit's key code of Del, which no ESC [ letter sequence gives.
constexpr uint8_t kDelKey = 0xD3;

// ESC [ and one final byte.
void PutCsi(ByteSink& out, uint8_t final_byte) {
  out.Put(kEsc);
  out.Put('[');
  out.Put(final_byte);
}

// The code page 437 byte of a character above ASCII; '?' when it has none.
uint8_t Cp437Byte(char32_t cp) {
  for (int c = 0x80; c <= 0xFF; ++c) {
    if (console::Cp437Glyph(static_cast<uint8_t>(c)) == cp) return static_cast<uint8_t>(c);
  }
  return '?';
}

// The parameter (and intermediate) bytes and the final bytes of a control sequence.
bool IsParameterByte(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
bool IsFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

// A text byte: ASCII as it is, the upper half as its glyph in UTF-8.
void Utf8Encoder::PutText(uint8_t b, ByteSink& out) {
  if (b < 0x80) {
    out.Put(b);
    return;
  }
  char glyph[4];
  int n = console::Cp437GlyphUtf8(b, glyph);
  for (int i = 0; i < n; ++i) out.Put(static_cast<uint8_t>(glyph[i]));
}

// One byte of output; escape sequences are followed only to find their end.
void Utf8Encoder::Feed(uint8_t b, ByteSink& out) {
  switch (state_) {
    case State::kEsc:
      if (b == '[') {
        out.Put(b);
        param_len_ = 0;
        state_ = State::kCsi;
        return;
      }
      state_ = State::kText;
      if (b >= 0x20 && b < 0x80) {
        out.Put(b);  // a two-byte sequence such as ESC 7
        return;
      }
      break;
    case State::kCsi:
      if (IsParameterByte(b)) {
        out.Put(b);
        if (param_len_ < sizeof params_) params_[param_len_] = b;
        if (param_len_ <= sizeof params_) ++param_len_;
        return;
      }
      state_ = State::kText;
      if (IsFinalByte(b)) {
        out.Put(b);
        if (b == 'J' && param_len_ == 1 && params_[0] == '2') PutCsi(out, 'H');
        return;
      }
      break;  // not a sequence after all: the byte is text
    case State::kText:
      break;
  }
  if (b == kEsc) {
    out.Put(b);
    state_ = State::kEsc;
    return;
  }
  PutText(b, out);
}

// The code page 437 byte of a decoded character.
void Utf8Decoder::PutChar(char32_t cp, ByteSink& out) {
  if (cp < 0x80) {
    Key(static_cast<uint8_t>(cp), out);
  } else {
    Key(Cp437Byte(cp), out);
  }
}

// One received byte: UTF-8 gathered into characters, then the key stage.
void Utf8Decoder::Feed(uint8_t b, ByteSink& out) {
  if (need_ > 0) {
    if ((b & 0xC0) == 0x80) {
      cp_ = cp_ << 6 | (b & 0x3F);
      if (--need_ > 0) return;
      bool valid = cp_ >= min_ && cp_ <= 0x10FFFF && !(cp_ >= 0xD800 && cp_ <= 0xDFFF);
      if (valid) PutChar(cp_, out);
      return;
    }
    need_ = 0;  // cut short: the sequence is dropped, b starts afresh
  }
  if (b < 0x80) {
    Key(b, out);
  } else if (b >= 0xC2 && b <= 0xDF) {
    cp_ = b & 0x1F, need_ = 1, min_ = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    cp_ = b & 0x0F, need_ = 2, min_ = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    cp_ = b & 0x07, need_ = 3, min_ = 0x10000;
  }
  // Any other byte cannot start a sequence and is dropped.
}

// One character in code page 437 on its way to the key reader.
void Utf8Decoder::Key(uint8_t b, ByteSink& out) {
  switch (key_state_) {
    case KeyState::kText:
      if (b == kEsc) {
        key_state_ = KeyState::kEsc;
      } else {
        out.Put(b == kDel ? kBackspace : b);
      }
      return;
    case KeyState::kEsc:
      if (b == '[' || b == 'O') {
        key_state_ = b == '[' ? KeyState::kCsi : KeyState::kSs3;
        param_len_ = 0;
        params_overflow_ = false;
        return;
      }
      break;
    case KeyState::kCsi:
      if (IsParameterByte(b)) {
        if (param_len_ < params_.size()) {
          params_[param_len_++] = b;
        } else {
          params_overflow_ = true;
        }
        return;
      }
      if (IsFinalByte(b)) {
        key_state_ = KeyState::kText;
        EndCsi(b, out);
        return;
      }
      break;
    case KeyState::kSs3:
      if (IsFinalByte(b)) {
        key_state_ = KeyState::kText;
        // Application cursor keys; the function keys (ESC O P to S) mean nothing here.
        if (b >= 'A' && b <= 'D') PutCsi(out, b);
        if (b == 'H') PutCsi(out, 'H');
        if (b == 'F') PutCsi(out, 'K');
        return;
      }
      break;
  }
  // Not a key sequence after all: what was held passes as it came, then b.
  Flush(out);
  Key(b, out);
}

// A complete ESC [ sequence: the editing keys by their number, the cursor keys
// without their modifiers; a plain ESC [ letter passes as the caller sent it.
void Utf8Decoder::EndCsi(uint8_t final_byte, ByteSink& out) {
  if (final_byte == '~') {
    int number = 0;
    for (uint8_t i = 0; i < param_len_ && params_[i] >= '0' && params_[i] <= '9'; ++i) {
      number = number * 10 + (params_[i] - '0');
    }
    if (number == 1 || number == 7) PutCsi(out, 'H');
    if (number == 4 || number == 8) PutCsi(out, 'K');
    if (number == 3) out.Put(kDelKey);
    return;  // Insert, the page keys and the function keys mean nothing here
  }
  if (final_byte == 'F') {
    PutCsi(out, 'K');
    return;
  }
  bool cursor = final_byte >= 'A' && final_byte <= 'D';
  if (cursor || final_byte == 'H' || (param_len_ == 0 && !params_overflow_)) {
    PutCsi(out, final_byte);
  }
}

// The held key sequence's bytes as they came.
void Utf8Decoder::Flush(ByteSink& out) {
  KeyState held = key_state_;
  key_state_ = KeyState::kText;
  if (held == KeyState::kText) return;
  out.Put(kEsc);
  if (held == KeyState::kSs3) out.Put('O');
  if (held != KeyState::kCsi) return;
  out.Put('[');
  for (uint8_t i = 0; i < param_len_; ++i) out.Put(params_[i]);
}

// Hands out what is decoded; a key sequence held past the hold time is given up,
// so that a lone ESC still reaches the key reader.
long Utf8Device::Read(uint8_t* buf, unsigned long n) {
  if (!PushQueued()) return -1;  // output left queued goes out at every look for keys
  if (ready_pos_ == ready_end_) {
    ready_pos_ = ready_end_ = 0;
    ByteSink out{ready_.data(), ready_.size(), 0};
    long got = inner_->Read(in_.data(), in_.size());
    if (got < 0) return got;
    for (long i = 0; i < got; ++i) decoder_.Feed(in_[static_cast<size_t>(i)], out);
    if (got > 0) {
      held_since_ = base::MsOfDay();
    } else if (decoder_.Holding() && base::MsSince(held_since_) >= kHoldMs) {
      decoder_.Flush(out);
    }
    ready_end_ = out.len;
  }
  size_t give = std::min(static_cast<size_t>(n), ready_end_ - ready_pos_);
  std::memcpy(buf, ready_.data() + ready_pos_, give);
  ready_pos_ += give;
  return static_cast<long>(give);
}

int Utf8Device::WakeIntervalMs() {
  if (decoder_.Holding() || ready_pos_ < ready_end_) return kLineLookMs;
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

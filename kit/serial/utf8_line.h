// A caller on a UTF-8 terminal that behaves like xterm: code page 437 recoded both
// ways on the line, and the terminal's editing keys turned into the kit's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "kit/serial/byte_sink.h"
#include "kit/serial/line_layer.h"

namespace kit::serial {

// Output as a state machine: bytes 0x80-0xFF become their code page 437 glyphs in
// UTF-8, controls and escape sequences pass as they are, and ESC [2J is followed
// by ESC [H, since ANSI.SYS homes the cursor when it clears the screen. Each byte
// adds at most kMaxOut bytes.
class Utf8Encoder {
 public:
  static constexpr size_t kMaxOut = 4;
  void Feed(uint8_t b, ByteSink& out);

 private:
  enum class State : uint8_t { kText, kEsc, kCsi };
  void PutText(uint8_t b, ByteSink& out);

  State state_ = State::kText;
  uint8_t params_[2] = {};  // the first parameter bytes of a control sequence
  uint8_t param_len_ = 0;   // how many came (counted up to 3)
};

// Input as a state machine: UTF-8 to code page 437 ("?" for a character it lacks,
// a malformed sequence dropped), DEL as Backspace, and the xterm/VT220 editing and
// cursor keys turned into sequences the key reader knows (ESC [ H Home, ESC [ K
// End, ESC [ A-D) or into the kit's Del key code. A key sequence not yet complete
// is held; Flush gives it up as it came. Each byte adds at most kMaxOut bytes.
class Utf8Decoder {
 public:
  static constexpr size_t kMaxOut = 12;
  void Feed(uint8_t b, ByteSink& out);
  // Whether a key sequence is held, waiting for its next byte.
  bool Holding() const { return key_state_ != KeyState::kText; }
  // Gives up a held key sequence: its bytes pass as they came.
  void Flush(ByteSink& out);

 private:
  enum class KeyState : uint8_t { kText, kEsc, kCsi, kSs3 };
  void PutChar(char32_t cp, ByteSink& out);
  void Key(uint8_t b, ByteSink& out);
  void EndCsi(uint8_t final_byte, ByteSink& out);

  // The UTF-8 sequence in progress.
  char32_t cp_ = 0;
  char32_t min_ = 0;  // the least code point its length may carry
  uint8_t need_ = 0;  // continuation bytes still to come
  // The key sequence held.
  KeyState key_state_ = KeyState::kText;
  std::array<uint8_t, 8> params_{};
  uint8_t param_len_ = 0;
  bool params_overflow_ = false;
};

// Another line device recoded for a UTF-8 caller.
class Utf8Device : public LineLayer {
 public:
  explicit Utf8Device(std::unique_ptr<LineDevice> inner) : LineLayer(std::move(inner)) {}

  long Read(uint8_t* buf, unsigned long n) override;
  long Write(const uint8_t* buf, unsigned long n) override;
  // What is decoded and not yet read goes with the inner device's input.
  void DiscardInput() override;
  // A held key sequence is given up, and decoded bytes handed on, only when the
  // line is looked at again.
  int WakeIntervalMs() override;

 private:
  // How long a key sequence is held for its next byte before it counts as typed.
  static constexpr uint64_t kHoldMs = 100;

  Utf8Encoder encoder_;
  Utf8Decoder decoder_;
  std::array<uint8_t, 256> in_{};
  std::array<uint8_t, 256 * Utf8Decoder::kMaxOut> ready_{};  // ready_[ready_pos_, ready_end_)
  size_t ready_pos_ = 0, ready_end_ = 0;
  uint64_t held_since_ = 0;  // when the held key sequence got its last byte
};

}  // namespace kit::serial

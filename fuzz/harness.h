// What every fuzz target shares: the kit on fake host pieces for one input, and
// a small deterministic random source drawn from the input itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kit/serial/port.h"
#include "tests/support/fakes.h"

namespace fuzz {

// The kit on a fake clock, console and line, built fresh for each input and taken
// down after it, so no input leaves state for the next.
struct Kit {
  testing_support::KitFixture fixture;
  Kit();
};

// Makes a private temporary directory the working directory, once per process,
// for the targets that write the door's files.
void EnterWorkDir();

// Every line the door's list hands out from the data file, request by request
// (seven lines each, the last request padded with empty lines).
std::vector<std::string> ListAsTheDoorReadsIt();

// Splitting and choosing from the input's own bytes: the same input always makes
// the same choices, so every finding replays.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next byte, or 0 when none is left.
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // The next n bytes (fewer near the end).
  std::string_view Take(size_t n) {
    if (n > size_ - pos_) n = size_ - pos_;
    std::string_view s(reinterpret_cast<const char*>(data_) + pos_, n);
    pos_ += n;
    return s;
  }
  // Everything not taken yet.
  std::string_view Rest() { return Take(size_ - pos_); }
  size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A small generator for split points, seeded from the input.
class Random {
 public:
  explicit Random(std::string_view seed_from) {
    for (unsigned char c : seed_from) state_ = (state_ ^ c) * 1099511628211ull;
  }
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }

 private:
  uint64_t state_ = 14695981039346656037ull;
};

// A line that hands out its input in pieces of 1 to max_piece bytes, cut at points
// drawn from the input, and takes at most accept bytes per write: how a socket or a
// tty may split what the caller sent and what the door sends.
class PieceLine : public kit::serial::LineDevice {
 public:
  PieceLine(std::string_view input, size_t max_piece, size_t accept)
      : input_(input), random_(input), max_piece_(max_piece), accept_(accept) {}

  std::string written;
  // Whether every input byte has been handed out.
  bool Drained() const { return pos_ == input_.size(); }

  int PollFd() const override { return -1; }
  long Read(uint8_t* buf, unsigned long n) override;
  long Write(const uint8_t* buf, unsigned long n) override;
  bool Carrier() override { return true; }
  void Close() override {}

 private:
  std::string_view input_;
  Random random_;
  size_t max_piece_, accept_;
  size_t pos_ = 0;
  size_t piece_left_ = 0;  // what is left of the piece being handed out
};

// A finding: prints what broke and aborts, which libFuzzer records as a crash.
[[noreturn]] void Fail(const char* what);

}  // namespace fuzz

// A fixed buffer the line's byte machines write into; the owner sizes it so that
// it cannot overflow for the input it feeds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit::serial {

// Bytes handed on by a state machine, into storage the caller owns.
struct ByteSink {
  uint8_t* data = nullptr;
  size_t cap = 0;
  size_t len = 0;

  // Appends b; a full sink drops it (its owner sized it never to be full).
  void Put(uint8_t b) {
    if (len < cap) data[len++] = b;
  }
  // Room for n more bytes.
  bool Fits(size_t n) const { return cap - len >= n; }
};

}  // namespace kit::serial

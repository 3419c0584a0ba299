// Reading the caller's keys (or the sysop's, at the local keyboard) and the line
// editor. While the door waits for a key the kit watches the session: a lost
// carrier, an idle caller (warned, then ended) and the caller's time limit all end
// it from inside these calls, as a Halt does (see door.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "vududa/version.h"

namespace vududa {

// The codes GetKey gives for the keys that are not characters.
namespace key {
constexpr std::uint8_t kEnter = 13, kEsc = 27, kBackspace = 8;
constexpr std::uint8_t kHome = 0xC7, kUp = 0xC8, kPgUp = 0xC9, kLeft = 0xCB, kRight = 0xCD;
constexpr std::uint8_t kEnd = 0xCF, kDown = 0xD0, kPgDn = 0xD1, kIns = 0xD2, kDel = 0xD3;
constexpr std::uint8_t kF1 = 0xBB, kF10 = 0xC4;
}  // namespace key

// Waits for one key: a character (code page 437) or one of the key codes above.
std::uint8_t GetKey();
// Whether a key is waiting, without waiting for one.
bool KeyWaiting();

// How a line edit ended.
enum class LineOutcome {
  Entered,  // ENTER: text holds what was typed
  Aborted,  // ESC: text as the edit began with it (cut to max_len; empty after clear_first)
};

// How the line editor shows and takes the field.
struct LineOptions {
  bool clear_first = false;  // start from an empty field instead of text
  bool upper_case = false;   // typed letters a-z become capitals
  char fill = ' ';           // the character shown in the field's empty columns
};

// Edits text in a field of max_len columns at the cursor until ENTER or ESC: the
// cursor keys, Home, End, Insert, Delete and Backspace edit; typing overwrites.
// Shown exactly as typed (no codes); a line end follows.
LineOutcome EditLine(std::string& text, std::uint8_t max_len, const LineOptions& options = {});

}  // namespace vududa

// Writing to the caller (and the local screen at once).
//
// The rule: WriteText and WriteLine expand pipe codes (|04), @X codes (@X1F) and
// text macros (@USERNAME@, @CLS@, ...) in what they are given. Give them the door's own
// texts only; anything a caller typed (or another caller, through a file) goes
// through WritePlainText, WritePlainLine or WriteFormatted, which send it exactly as
// it is, so no caller can recolour or clear another caller's screen.
//
// Every write is cut at kMaxText bytes (the codes' own bytes counted before they are
// expanded); the rest of a longer text is dropped, not wrapped.
//
// A write may end the session instead of returning, as a Halt does (see door.hpp):
// when the caller has hung up, or the line has taken nothing for a minute (99).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#if __has_include(<version>)
#include <version>
#endif
#if defined(__cpp_lib_format) && __cpp_lib_format >= 201907L
#include <format>
#include <utility>
#endif

#include "vududa/version.h"

namespace vududa {

// The longest text one write sends, in bytes.
constexpr std::size_t kMaxText = 255;

// The PC colours for SetColor: an attribute is a foreground (0..15) plus 16 times a
// background (0..7); 128 adds blinking.
namespace colour {
constexpr std::uint8_t kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5;
constexpr std::uint8_t kBrown = 6, kLightGray = 7, kDarkGray = 8, kLightBlue = 9;
constexpr std::uint8_t kLightGreen = 10, kLightCyan = 11, kLightRed = 12, kLightMagenta = 13;
constexpr std::uint8_t kYellow = 14, kWhite = 15;
}  // namespace colour

// The door's own text, codes and macros expanded (see the rule above).
void WriteText(std::string_view text);
// As WriteText, then a line end.
void WriteLine(std::string_view text);
// Text exactly as given (code page 437 bytes): for whatever a caller wrote.
void WritePlainText(std::string_view text);
// As WritePlainText, then a line end; the text is cut at kMaxText - 2 bytes so that
// the line end always goes out.
void WritePlainLine(std::string_view text);
// A printf-style text written as WritePlainText: cut at kMaxText bytes once
// formatted, no code or macro expanded in it.
void WriteFormatted(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
#if defined(__cpp_lib_format) && __cpp_lib_format >= 201907L
// A std::format text written as WritePlainText: cut at kMaxText bytes once
// formatted (only where the standard library has <format>).
template <class... Args>
void WriteFormat(std::format_string<Args...> format, Args&&... args) {
  char buf[kMaxText];
  auto r = std::format_to_n(buf, kMaxText, format, std::forward<Args>(args)...);
  WritePlainText(std::string_view(buf, static_cast<std::size_t>(r.out - buf)));
}
#endif
// A line end (CR LF).
void NewLine();
// The colour of what follows: a PC attribute (see colour).
void SetColor(std::uint8_t attr);
// The cursor to column col (1..80) of row row (1..25).
void GotoXY(std::uint8_t col, std::uint8_t row);
// Clears the caller's screen and the local one, cursor at the top left.
void ClearScreen();
// Sends a screen file (ANSI or plain, any length) with its codes as they stand;
// with pause, a More prompt after each screenful. False when the file is missing.
bool ShowFile(std::string_view path, bool pause);

}  // namespace vududa

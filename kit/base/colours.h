// The PC colour numbers against ANSI's: one table for every layer that turns an
// attribute into a colour sequence or a sequence into an attribute.
#pragma once

namespace kit::base {

// ANSI colour digit of PC colour n (0..7). The mapping is its own inverse, so the
// same table gives the PC colour of ANSI colour n.
inline constexpr char kColorOrder[] = "04261537";

// The PC colour of ANSI colour n (0..7).
constexpr int PcColourOfAnsi(int n) { return kColorOrder[n & 7] - '0'; }

}  // namespace kit::base

// The caller's minutes left, read by the watchdogs, the status bar and the write-back.
#pragma once

#include <cstdint>

namespace kit::base {

// Minutes left in this call: the minutes allowed less the clock minutes since the
// drop file was read.
int16_t TimeLeft();

}  // namespace kit::base

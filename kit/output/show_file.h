// Screen files sent through the output path, with the More prompt.
#pragma once

#include <string_view>

#include "kit/output/output.h"

namespace kit::output {

void ShowFile(std::string_view name, bool pause);
// Throws away what is pending both ways: line output, local keys, line input.
void DiscardPending();
// The host name of one of the BBS's display files (TIMEOUT, LOCKOUT, ...): the
// display-file directory of the board configuration followed by base.
Text DisplayFileName(std::string_view base);

}  // namespace kit::output

// Screen files sent through the output path, with the More prompt.
#pragma once

#include <string_view>

namespace kit::output {

void ShowFile(std::string_view name, bool pause);
// Throws away what is pending both ways: line output, local keys, line input.
void DiscardPending();

}  // namespace kit::output

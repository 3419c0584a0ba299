#include "kit/output/show_file.h"

namespace kit::output {

// Screen files are shown here.
void ShowFile(std::string_view, bool) {}
void DiscardPending() {}

}  // namespace kit::output

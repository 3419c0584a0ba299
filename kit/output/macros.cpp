#include "kit/output/macros.h"

namespace kit::output {

Text ConferenceName;

// Macros are expanded here.
void ExpandMacros(Text&) {}
Text TimeText() { return {}; }
Text DateText(DateForm) { return {}; }

}  // namespace kit::output

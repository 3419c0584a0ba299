// Colour codes: pipe codes and @X codes, expanded in place on a working copy.
#pragma once

#include "kit/output/output.h"

namespace kit::output {

void ExpandPipeCodes(Text& text);
void ExpandAtCodes(Text& text);
// Board colour n (1..4) as stored in the configuration record.
Text BoardColor(int n);

}  // namespace kit::output

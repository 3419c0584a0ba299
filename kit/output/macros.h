// Text macros "@NAME@" and the time and date texts.
#pragma once

#include "kit/output/output.h"

namespace kit::output {

void ExpandMacros(Text& text);
Text TimeText();
enum class DateForm { Long, Macro };
Text DateText(DateForm form);
// The conference name last looked up for CONFNAME@.
extern Text ConferenceName;

}  // namespace kit::output

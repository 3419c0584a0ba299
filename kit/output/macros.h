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
// Reads conference number's record from CONFER.CFG into the conference name.
void ReadConference(int number);

}  // namespace kit::output

// Text macros "@NAME@" and the time and date texts.
#pragma once

#include "kit/output/output.h"

namespace kit::output {

void ExpandMacros(Text& text);
// Whether ExpandMacros would put a macro's value into text (a value can act: CLS@
// clears the screen, others read files); "@CLREOL@" alone is no such value.
bool HoldsMacro(std::string_view text);
Text TimeText();
enum class DateForm { Long, Macro };
Text DateText(DateForm form);
// The conference name last looked up for CONFNAME@.
extern Text ConferenceName;
// Reads conference number's record from CONFER.CFG into the conference name.
void ReadConference(int number);

}  // namespace kit::output

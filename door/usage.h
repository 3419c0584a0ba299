// The usage text shown when the door is started without its drop files.
#pragma once

namespace door {

// The usage screen for a door started by hand, as plain local console output.
void ShowUsageScreen();

}  // namespace door

#include "kit/console/sysop.h"

namespace kit::console {

// The status bar and the hot keys are built here.
void ShowStatusBar(int) {}
void HideStatusBar() {}
bool HandleSysopKey(uint8_t&) { return false; }
void SetStatusBarColors(uint8_t, uint8_t, uint8_t) {}

}  // namespace kit::console

// The sysop console: the two-row status bar and the hot keys.
#pragma once

#include <cstdint>

namespace kit::sysop {

// Draws page (1..10) of the status bar into the top two rows of the local screen.
void ShowStatusBar(int page);
// Redraws the status bar's page when the time left it shows has changed.
void UpdateStatusBar();
// Removes the status bar; the text window becomes the whole screen.
void HideStatusBar();
// Offered every local key first; true when it was a console command.
bool HandleSysopKey(uint8_t& key);

// Colours of the status bar: normal text, highlight, background.
void SetStatusBarColors(uint8_t normal, uint8_t highlight, uint8_t background);
// The console's state back to its start: page 9, default colours, no chat (tests).
void ResetSysop();

}  // namespace kit::sysop

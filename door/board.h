// The board's screens, each a fixed sequence of output calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

// The last key read at the menu (or at the greetings screen).
extern uint8_t MenuKey;

// text centred in exactly width characters of fill; a longer text loses
// (length - width) / 2 characters at the front and the rest at the end.
std::string CentreText(std::string_view text, uint8_t width, char fill);

// Makes sure the data file exists, creating it with the seed request; ends the
// door with the write-protect lines when it cannot.
void CheckDataFile();

// The status title, the status bar and the menu screen; reads MenuKey.
void DrawMenu();
// The ESC prompt: waits for ENTER and ends the door.
[[noreturn]] void LeaveByPrompt();
// The "q" exit: the closing lines, then the end of the door.
[[noreturn]] void LeaveByQuit();
// The greetings screen; its closing key goes into MenuKey.
void ShowGreetings();
// Every request, one per screen, oldest first; ends the door after the last.
[[noreturn]] void ShowRequestList();
// The form for a new request, then the save; ends the door.
[[noreturn]] void RunAddForm();

// The closing lines after the last screen.
void WriteExitCredit();

}  // namespace door

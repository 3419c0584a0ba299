// Builds PC-Express drop files for a demo caller (the demo and the tests use it).
#pragma once

#include <string>

namespace tools {

struct DemoCaller {
  std::string name = "DEMO CALLER";
  std::string location = "Localville";
  int com_port = 1;     // 1..8
  int comm_device = 0;  // 3 = FOSSIL
  int minutes = 60;
  int screen_length = 25;
  bool ansi = true;
  bool local_logon = true;
  int baud = 38400;
  int security = 100;
};

// The door information record (1704 bytes) for the caller.
std::string MakeDoorInfo(const DemoCaller& caller);
// The board configuration record (15211 bytes).
std::string MakeBoardConfig(const std::string& board_name = "QOR Demo Board",
                            const std::string& sysop = "The Sysop",
                            const std::string& display_dir = "");

}  // namespace tools

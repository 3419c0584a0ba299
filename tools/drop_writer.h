// A test caller's drop files in every format the kit reads (qorreq-dropfile make,
// the demo and the tests use it).
#pragma once

#include <string>
#include <vector>

#include "kit/session/dropfile_formats.h"

namespace tools {

struct DemoCaller {
  std::string name = "DEMO CALLER";
  std::string alias;  // empty: the formats with a handle repeat the name
  std::string location = "Localville";
  int com_port = 1;     // 1..8
  int comm_device = 0;  // 3 = FOSSIL
  int minutes = 60;
  int screen_length = 25;
  bool ansi = true;
  bool local_logon = true;
  int baud = 38400;
  int security = 100;
  int node = 1;
  int socket = -1;  // DOOR32.SYS: the descriptor of a socket (comm type 2); -1: none
};

// The door information record (1704 bytes) for the caller.
std::string MakeDoorInfo(const DemoCaller& caller);
// The board configuration record (15211 bytes).
std::string MakeBoardConfig(const std::string& board_name = "QOR Demo Board",
                            const std::string& sysop = "The Sysop",
                            const std::string& display_dir = "");

// One file of a set: its name in the directory and its bytes.
struct DropFileImage {
  std::string name;
  std::string bytes;
};

// The files a BBS leaves for the caller in a format: the PC-Express pair
// (PCEDOOR.DA<n>, EXPRESS.CF<n>: n is the node's last digit), DOOR32.SYS, DOOR.SYS,
// DORINFO<node>.DEF or CHAIN.TXT, lines ended by CR LF. A local logon names no line;
// otherwise COM<com_port>, or for DOOR32.SYS the socket.
std::vector<DropFileImage> MakeDropFiles(kit::session::DropFormat format, const DemoCaller& caller);

}  // namespace tools

// The files a BBS node and the board's directory hold before the door starts.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/process.h"
#include "tools/drop_writer.h"

namespace door_test {

// A node of the BBS: its PCEXPRESS directory (made if missing) with the drop files
// of node 1, the caller on COM1.
inline void WriteDropFiles(const std::string& pcexpress, bool local_logon) {
  mkdir(pcexpress.c_str(), 0755);
  tools::DemoCaller caller;
  caller.local_logon = local_logon;
  std::ofstream(pcexpress + "/PCEDOOR.DA1", std::ios::binary) << tools::MakeDoorInfo(caller);
  std::ofstream(pcexpress + "/EXPRESS.CF1", std::ios::binary) << tools::MakeBoardConfig();
}

// Puts the shipped background screen into the board's directory.
inline void InstallBackground(const testing_support::TempDir& board) {
  std::ifstream in(QOR_SOURCE_DIR "/door/QOR!REQ.ANS", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  board.Write("QOR!REQ.ANS", ss.str());
}

}  // namespace door_test

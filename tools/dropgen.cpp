// Drop files of a test caller, for the demo and the tests.
#include "tools/dropgen.h"

#include "kit/base/records.h"

namespace tools {

using namespace kit::base;

// Fills fixed-layout records one field at a time, taking values from the caller or from constants,
// and returns the raw bytes as a string. That string can hold zero bytes, so it must be written by
// its size, not as C text. The casts narrow silently: minutes = 65537 would be stored as 1.
std::string MakeDoorInfo(const DemoCaller& c) {
  DoorInfoRecord r;
  r.Set(di::UserName, c.name);
  r.Set(di::Location, c.location);
  r.Set(di::Phone, "555-0100");
  r.Set(di::LastTime, "21:30");
  r.Set(di::LastDate, "12-21-26");
  r.Set(di::SecLevel, static_cast<uint16_t>(c.security));
  r.Set(di::Calls, 42);
  r.Set(di::ScreenLength, static_cast<uint16_t>(c.screen_length));
  r.Set(di::ComPort, static_cast<uint8_t>(c.com_port));
  r.Set(di::Baud, c.baud);
  r.Set(di::BbsNode, 1);
  r.Set(di::Minutes, static_cast<uint16_t>(c.minutes));
  r.Set(di::Ansi, c.ansi ? 1 : 0);
  r.Set(di::LocalLogon, c.local_logon ? 1 : 0);
  r.Set(di::CommDevice, static_cast<uint8_t>(c.comm_device));
  return std::string(r.bytes.begin(), r.bytes.end());
}

std::string MakeBoardConfig(const std::string& board_name, const std::string& sysop,
                            const std::string& display_dir) {
  BoardConfigRecord r;
  r.Set(bc::BoardName, board_name);
  r.Set(bc::SysopName, sysop);
  r.Set(bc::DisplayDir, display_dir);
  const char* colours[4] = {"\x1b[0;37m", "\x1b[0;1;34m", "\x1b[0;1;37m", "\x1b[0;34m"};
  // BoardColor counts from 1 while the array counts from 0, so colours[0] goes to BoardColor(1)
  // and colours[3] to BoardColor(4).
  for (int i = 0; i < 4; ++i) r.Set(bc::BoardColor(i + 1), colours[i]);
  r.Set(bc::BoardLocation, "Somewhere, Earth");
  return std::string(r.bytes.begin(), r.bytes.end());
}

}  // namespace tools

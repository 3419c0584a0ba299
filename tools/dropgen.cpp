#include "tools/dropgen.h"

#include "kit/base/records.h"

namespace tools {

using namespace kit::base;

std::string MakeDoorInfo(const DemoCaller& c) {
  DoorInfoRecord r;
  r.SetStr(di::kUserName, di::kUserNameRoom, c.name);
  r.SetStr(di::kLocation, di::kLocationRoom, c.location);
  r.SetStr(di::kPhone, di::kPhoneRoom, "555-0100");
  r.SetStr(di::kLastTime, di::kLastTimeRoom, "21:30");
  r.SetStr(di::kLastDate, di::kLastDateRoom, "12-21-26");
  r.SetWord(di::kSecLevel, static_cast<uint16_t>(c.security));
  r.SetWord(di::kCalls, 42);
  r.SetWord(di::kScreenLength, static_cast<uint16_t>(c.screen_length));
  r.SetByte(di::kComPort, static_cast<uint8_t>(c.com_port));
  r.SetLong(di::kBaud, c.baud);
  r.SetByte(di::kBbsNode, 1);
  r.SetWord(di::kMinutes, static_cast<uint16_t>(c.minutes));
  r.SetByte(di::kAnsi, c.ansi ? 1 : 0);
  r.SetByte(di::kLocalLogon, c.local_logon ? 1 : 0);
  r.SetByte(di::kCommDevice, static_cast<uint8_t>(c.comm_device));
  return std::string(r.bytes.begin(), r.bytes.end());
}

std::string MakeBoardConfig(const std::string& board_name, const std::string& sysop,
                            const std::string& display_dir) {
  BoardConfigRecord r;
  r.SetStr(bc::kBoardName, bc::kBoardNameRoom, board_name);
  r.SetStr(bc::kSysopName, bc::kSysopNameRoom, sysop);
  r.SetStr(bc::kDisplayDir, bc::kDisplayDirRoom, display_dir);
  const char* colours[4] = {"\x1b[0;37m", "\x1b[0;1;34m", "\x1b[0;1;37m", "\x1b[0;34m"};
  for (int i = 0; i < 4; ++i) r.SetStr(bc::kBoardColors[i], bc::kColorRoom, colours[i]);
  r.SetStr(bc::kBoardLocation, bc::kBoardLocationRoom, "Somewhere, Earth");
  return std::string(r.bytes.begin(), r.bytes.end());
}

}  // namespace tools

// The kit's one session record: what the switches, the drop files and the local
// screen at start say about this session. Every layer reads it.
#pragma once

#include <cstdint>
#include <string>

namespace kit::base {

struct TimeOfDay {
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t hundredths = 0;
};

// Which drop file described the session: the PC-Express pair, a text drop file, or
// none (--caller on the command line).
enum class DropKind : uint8_t { PcExpress, Door32, DoorSys, DorInfo, ChainTxt, CommandLine };

struct SessionInfo {
  // The node: -N's digit names the PC-Express files; a text drop file's own node
  // number may be any size.
  uint32_t NodeNumber = 0;
  uint8_t FirstSwitchParam = 1;
  std::string BBSPath;  // up to 79 characters, with a trailing separator when set
  bool DoorInfoLoaded = false;
  bool ConfigLoaded = false;
  bool NoSysopKeys = false;
  bool TimeLimitOn = true;
  bool MonoScreen = false;
  bool AnsiColour = false;
  bool LocalMode = true;
  bool CarrierCheck = true;
  bool QuietMode = false;
  bool ReportRunErrors = true;
  uint16_t InactivitySecs = 180;
  uint16_t InactivityWarnSecs = 120;
  bool InternalAnsi = false;
  int16_t TimeAllowedMins = 0;
  TimeOfDay StartTime;
  std::string StatusTitle;  // up to 255 characters
  uint8_t StartAttr = 7;
  uint8_t StartVideoMode = 3;
  bool UartDriver = true;
  bool PipeCodes = true;
  bool TextMacros = true;
  bool AtCodes = true;
  bool DirectVideo = true;  // cleared by -D; the painter ignores it on this host
  DropKind DropFile = DropKind::PcExpress;
  std::string DropFilePath;  // --dropfile=PATH; empty: PCEXPRESS and -N
  std::string LineOption;    // --line=DEVICE; empty: the line the drop file names
  int64_t NodeSwitch = -1;   // --node=N, over any drop file's; -1 when not given
  std::string LogPath;       // --log=PATH: the session log; empty: QORREQ_LOG, else none
};

extern SessionInfo Session;

// The session's node (NODENR@, the status bar, the log, the monitor's socket): --node
// when given, else the door information record's byte for PC-Express, the drop
// file's own number otherwise.
uint32_t BbsNodeNumber();

// Puts every field back to its default (tests run many sessions in one process).
void ResetSession();

}  // namespace kit::base

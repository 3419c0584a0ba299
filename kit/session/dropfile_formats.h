// The text drop files Linux BBSes write (DOOR32.SYS, DOOR.SYS, DORINFO<n>.DEF,
// CHAIN.TXT): pure readers from a file's bytes to its fields, and the patch that
// stores the minutes left back into its own time fields. No files are touched here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kit::session {

enum class DropFormat { Door32, DoorSys, DorInfo, ChainTxt, PcExpress };

// A drop file's name as the kit knows it: the format and, for DORINFO<n>.DEF and
// PCEDOOR.DA<n>, the node number in the name (-1 for the others).
struct DropName {
  DropFormat format;
  int64_t node = -1;
};

// The format a file's base name selects, without regard to case; none for a name
// that is no drop file's.
std::optional<DropName> FormatOfName(std::string_view base_name);

// How the caller's line is named: local, a COM port (DOOR.SYS, DORINFO, CHAIN.TXT)
// or an open descriptor (DOOR32.SYS).
enum class LineKind { Local, ComPort, Handle };
struct DropLine {
  LineKind kind = LineKind::Local;
  int64_t number = 0;   // the COM port or the descriptor
  int source_line = 0;  // the file's line that named it
  // Why that line cannot name a descriptor (e.g. "\"-1\" is not a descriptor"), empty
  // when it can: the BBS may leave it so when the door takes its line elsewhere
  // (--line), so it is a fault only for a session that takes its line from it.
  std::string unusable = {};
};

// What a text drop file says about the caller and the node. Text fields the format
// lacks stay empty; numbers it lacks stay at their defaults.
struct DropFields {
  std::string name;  // the kit's caller name: the alias where the format has one
  std::string real_name, alias, city, sysop, board;
  int64_t security = 0;
  int64_t minutes = 0;  // minutes left, as the file says
  int64_t baud = 0;
  bool ansi = false;
  int64_t screen_length = 0;  // 0: the format does not say
  int64_t node = -1;          // -1: the format does not say
  DropLine line;
};

// The result of reading a file's bytes: the fields, or the fault and its line.
struct ParsedDropFile {
  bool ok = false;
  int fault_line = 0;  // 1-based; 0 when the fault is the whole file's
  std::string fault;   // e.g. "\"abc\" is not a number"
  DropFields fields;
};

// Reads a text format's bytes. Lines end in CR LF, LF or CR; a Ctrl-Z ends the
// text; trailing blanks are ignored; numbers may carry leading blanks.
ParsedDropFile ParseDropFile(DropFormat format, std::string_view bytes);

// The sysop's line for a fault: "DOOR32.SYS line 9: \"abc\" is not a number".
std::string DescribeFault(std::string_view file, const ParsedDropFile& parsed);
// The sysop's line for a line that cannot be used: "DOOR32.SYS line 2: \"-1\" is not
// a descriptor".
std::string DescribeLineFault(std::string_view file, const DropLine& line);

// The bytes with the format's time-left fields holding minutes (below 0 counts as
// 0, more than the fields hold as a number of 32 bits as the most they do): a
// seconds field keeps its width and decimals, a minutes field is a plain number;
// every other byte is kept. Bytes that do not read are returned as they are.
std::string PatchTimeLeft(DropFormat format, std::string_view bytes, int64_t minutes);

}  // namespace kit::session

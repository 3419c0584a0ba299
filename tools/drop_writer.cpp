// Drop files of a test caller in every format the kit reads, for qorreq-dropfile,
// the demo and the tests.
#include "tools/drop_writer.h"

#include "kit/base/records.h"

namespace tools {

using namespace kit::base;
using kit::session::DropFormat;

namespace {

// These two names are repeated as default arguments of MakeBoardConfig in the header, and DorInfo
// writes the sysop as the separate words "The" and "Sysop". Change them together, or the formats
// will name different boards.
constexpr const char* kBoard = "QOR Demo Board";
constexpr const char* kSysop = "The Sysop";

// Lines joined, each ended by CR LF.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::string Number(int64_t n) { return std::to_string(n); }

// The handle a format with both names stores.
std::string AliasOf(const DemoCaller& c) { return c.alias.empty() ? c.name : c.alias; }

// DOOR32.SYS: comm type, handle, speed, BBS, record, names, level, minutes, ANSI, node.
std::string Door32(const DemoCaller& c) {
  // A local logon wins over a socket number. A remote caller on descriptor 5 gives the lines "2"
  // and "5"; a local one, or a socket of -1, gives "0" and "0".
  bool socket = !c.local_logon && c.socket >= 0;
  return JoinLines({socket ? "2" : "0", Number(socket ? c.socket : 0), Number(c.baud),
                    "QOR Demo BBS 1.0", "1", c.name, AliasOf(c), Number(c.security),
                    Number(c.minutes), c.ansi ? "1" : "0", Number(c.node)});
}

// DOOR.SYS in its 52-line form.
std::string DoorSys(const DemoCaller& c) {
  return JoinLines({c.local_logon ? "COM0:" : "COM" + Number(c.com_port) + ":",
                    Number(c.baud),
                    "8",
                    Number(c.node),
                    Number(c.baud),
                    "Y",
                    "N",
                    "Y",
                    "Y",
                    c.name,
                    c.location,
                    "555-0100",
                    "555-0100",
                    "",
                    Number(c.security),
                    "42",
                    "12-21-26",
                    Number(c.minutes * 60),
                    Number(c.minutes),
                    c.ansi ? "GR" : "NG",
                    Number(c.screen_length),
                    "N",
                    "1",
                    "1",
                    "12-31-99",
                    "1",
                    "Z",
                    "0",
                    "0",
                    "0",
                    "9999",
                    "01-01-70",
                    "",
                    "",
                    kSysop,
                    AliasOf(c),
                    "00:00",
                    "Y",
                    c.ansi ? "Y" : "N",
                    "Y",
                    "7",
                    "0",
                    "12-21-26",
                    "21:30",
                    "21:00",
                    "100",
                    "0",
                    "0",
                    "0",
                    "",
                    "0",
                    "0"});
}

// DORINFO<n>.DEF: the names split at their first blank.
std::string DorInfo(const DemoCaller& c) {
  // "Ann Example" gives "Ann" and "Example", and "Ann Mary Example" gives "Ann" and "Mary
  // Example". A name without a blank becomes the first name whole, with an empty line for the last
  // name.
  size_t space = c.name.find(' ');
  std::string first = c.name.substr(0, space);
  std::string last = space == std::string::npos ? "" : c.name.substr(space + 1);
  // Thirteen lines. The alias is left out and the node appears only in the file's name, which
  // MakeDropFiles builds.
  return JoinLines({kBoard, "The", "Sysop", c.local_logon ? "COM0" : "COM" + Number(c.com_port),
                    Number(c.baud) + " BAUD,N,8,1", "0", first, last, c.location,
                    c.ansi ? "1" : "0", Number(c.security), Number(c.minutes), "-1"});
}

// CHAIN.TXT as WWIV writes it: the seconds left with leading blanks and ".00".
std::string ChainTxt(const DemoCaller& c) {
  // Pads to 11 characters: 60 minutes give "3600.00", seven characters, so four blanks go in
  // front. The size test keeps the unsigned subtraction from wrapping when the number is already
  // that long.
  std::string seconds = Number(c.minutes * 60) + ".00";
  seconds.insert(0, seconds.size() < 11 ? 11 - seconds.size() : 0, ' ');
  bool remote = !c.local_logon;
  return JoinLines({"1",
                    AliasOf(c),
                    c.name,
                    "",
                    "30",
                    "M",
                    "  100.00",
                    "12-21-26",
                    "80",
                    Number(c.screen_length),
                    Number(c.security),
                    "0",
                    "0",
                    c.ansi ? "1" : "0",
                    remote ? "1" : "0",
                    seconds,
                    "gfiles/",
                    "data/",
                    "log.txt",
                    remote ? Number(c.baud) : "KB",
                    Number(remote ? c.com_port : 0),
                    kBoard,
                    kSysop,
                    "43200",
                    "120",
                    "0",
                    "0",
                    "0",
                    "0",
                    "8N1",
                    Number(c.baud),
                    "0"});
}

}  // namespace

// Fills a fixed-size record and returns its raw bytes, which may include zeros, so use the string
// by its size and not as C text. Fields not set here keep what a new record holds.
std::string MakeDoorInfo(const DemoCaller& c) {
  DoorInfoRecord r;
  r.Set(di::UserName, c.name);
  r.Set(di::Location, c.location);
  r.Set(di::Phone, "555-0100");
  r.Set(di::LastTime, "21:30");
  r.Set(di::LastDate, "12-21-26");
  // The casts drop higher bits without notice. The tool limits security to 65535, minutes to 32767
  // and the node to 255 beforehand; other users of DemoCaller have to keep to these ranges
  // themselves.
  r.Set(di::SecLevel, static_cast<uint16_t>(c.security));
  r.Set(di::Calls, 42);
  r.Set(di::ScreenLength, static_cast<uint16_t>(c.screen_length));
  r.Set(di::ComPort, static_cast<uint8_t>(c.com_port));
  r.Set(di::Baud, c.baud);
  r.Set(di::BbsNode, static_cast<uint8_t>(c.node));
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
  // The record counts its colours from 1, the array from 0.
  for (int i = 0; i < 4; ++i) r.Set(bc::BoardColor(i + 1), colours[i]);
  r.Set(bc::BoardLocation, "Somewhere, Earth");
  return std::string(r.bytes.begin(), r.bytes.end());
}

// Builds the set in memory and writes nothing. The order of the images is the order in which make
// writes and lists them, and the door information file comes first in its pair.
std::vector<DropFileImage> MakeDropFiles(DropFormat format, const DemoCaller& c) {
  switch (format) {
    case DropFormat::PcExpress: {
      // The names have room for one digit. Node 13 gives PCEDOOR.DA3 and EXPRESS.CF3, while the
      // record inside still says 13; nodes 3 and 13 therefore share file names.
      const std::string digit = Number(c.node % 10);
      return {{"PCEDOOR.DA" + digit, MakeDoorInfo(c)}, {"EXPRESS.CF" + digit, MakeBoardConfig()}};
    }
    case DropFormat::Door32:
      return {{"DOOR32.SYS", Door32(c)}};
    case DropFormat::DoorSys:
      return {{"DOOR.SYS", DoorSys(c)}};
    case DropFormat::DorInfo:
      // Here the node is written in full, so node 13 gives DORINFO13.DEF.
      return {{"DORINFO" + Number(c.node) + ".DEF", DorInfo(c)}};
    case DropFormat::ChainTxt:
      return {{"CHAIN.TXT", ChainTxt(c)}};
  }
  // Reached only with a value outside the named formats; the caller then gets an empty set.
  return {};
}

}  // namespace tools

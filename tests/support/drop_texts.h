// The text drop files Linux BBSes write, as the tests write them for a caller.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// One caller feeds the four writers below, so a test that changes a field sees the same change in
// whichever drop file it writes. Values without a field here, such as dates and paths, are fixed
// text in the writers.
struct TextCaller {
  std::string real_name = "Ann Example";
  std::string alias = "ANNIE";
  std::string city = "Springfield";
  std::string sysop = "Sam Sysop";
  std::string board = "Test Board";
  int security = 50;
  // DOOR.SYS carries this twice, as seconds and as minutes (45 gives "2700" and "45"); CHAIN.TXT
  // carries it as seconds, the other two as minutes.
  int minutes = 45;
  int node = 12;
  bool ansi = true;
  int screen_length = 24;
  int baud = 38400;
  std::string eol = "\r\n";  // every line's end
};

// Lines joined, each ended by eol.
inline std::string JoinLines(const std::vector<std::string>& lines, const std::string& eol) {
  std::string out;
  // The last line gets its eol too, and an empty string still gives a bare eol. A reader that
  // counts lines relies on that: CHAIN.TXT has an empty fourth line that must keep its place.
  for (const std::string& l : lines) out += l + eol;
  return out;
}

// DOOR32.SYS: comm type 0 local, 1 serial, 2 socket, with its handle.
inline std::string Door32Text(const TextCaller& c, int comm_type, int handle) {
  // A value's meaning lies in its position, so the order must not change: eleven lines, with the
  // security level eighth, the minutes ninth and the ANSI flag tenth.
  return JoinLines({std::to_string(comm_type), std::to_string(handle), std::to_string(c.baud),
                    "Test BBS 1.0", "7", c.real_name, c.alias, std::to_string(c.security),
                    std::to_string(c.minutes), c.ansi ? "1" : "0", std::to_string(c.node)},
                   c.eol);
}

// DOOR.SYS, the 52-line form (or the first `lines` of it), the caller on COM<port>.
inline std::string DoorSysText(const TextCaller& c, int com_port, int lines = 52) {
  std::vector<std::string> l = {"COM" + std::to_string(com_port) + ":",
                                std::to_string(c.baud),
                                "8",
                                std::to_string(c.node),
                                "38400",
                                "Y",
                                "N",
                                "Y",
                                "Y",
                                c.real_name,
                                c.city,
                                "555-0100",
                                "555-0101",
                                "SECRET",
                                std::to_string(c.security),
                                "12",
                                "03/04/96",
                                std::to_string(c.minutes * 60),
                                std::to_string(c.minutes),
                                c.ansi ? "GR" : "NG",
                                std::to_string(c.screen_length),
                                "N",
                                "1,2,3",
                                "1",
                                "12/31/99",
                                "7",
                                "Z",
                                "0",
                                "0",
                                "0",
                                "9999",
                                "01/01/70",
                                "C:\\BBS",
                                "C:\\BBS\\GEN",
                                c.sysop,
                                c.alias,
                                "00:00",
                                "Y",
                                c.ansi ? "Y" : "N",
                                "Y",
                                "7",
                                "0",
                                "03/04/96",
                                "12:00",
                                "11:00",
                                "100",
                                "0",
                                "0",
                                "0",
                                "A comment",
                                "0",
                                "0"};
  // Cuts from the end: with lines = 31 the text stops at "9999", so the sysop, the alias and the
  // second ANSI flag are gone. A count above 52 would add empty lines; a negative one turns into a
  // huge size_t and resize throws.
  l.resize(static_cast<size_t>(lines));
  return JoinLines(l, c.eol);
}

// DORINFO<n>.DEF, the caller on COM<port> (0: local).
inline std::string DorInfoText(const TextCaller& c, int com_port) {
  // Names are split at their first blank: "Ann Example" has it at 3 and gives "Ann" and "Example",
  // while "Ann B Example" gives "Ann" and "B Example". Both names are expected to hold a blank.
  size_t space = c.real_name.find(' ');
  size_t sysop_space = c.sysop.find(' ');
  return JoinLines(
      {c.board, c.sysop.substr(0, sysop_space), c.sysop.substr(sysop_space + 1),
       "COM" + std::to_string(com_port), std::to_string(c.baud) + " BAUD,N,8,1", "0",
       c.real_name.substr(0, space), c.real_name.substr(space + 1), c.city, c.ansi ? "1" : "0",
       std::to_string(c.security), std::to_string(c.minutes), "-1"},
      c.eol);
}

// CHAIN.TXT as WWIV writes it; the seconds left with leading blanks and ".00".
inline std::string ChainText(const TextCaller& c, bool remote, int com_port) {
  // Right-aligned to 11 characters: 45 minutes give "2700.00", which is 7 long, so 4 blanks go in
  // front. The size test keeps the unsigned subtraction from wrapping when the text is already 11
  // or longer.
  std::string seconds = std::to_string(c.minutes * 60) + ".00";
  seconds.insert(0, seconds.size() < 11 ? 11 - seconds.size() : 0, ' ');
  return JoinLines({"7",
                    c.alias,
                    c.real_name,
                    "",
                    "30",
                    "F",
                    "  100.00",
                    "03/04/96",
                    "80",
                    std::to_string(c.screen_length),
                    std::to_string(c.security),
                    "0",
                    "0",
                    c.ansi ? "1" : "0",
                    remote ? "1" : "0",
                    seconds,
                    "/bbs/gfiles/",
                    "/bbs/data/",
                    "/bbs/log.txt",
                    remote ? std::to_string(c.baud) : "KB",
                    std::to_string(com_port),
                    c.board,
                    c.sysop,
                    "43200",
                    "120",
                    "0",
                    "0",
                    "0",
                    "0",
                    "8N1",
                    std::to_string(c.baud),
                    "0"},
                   c.eol);
}

}  // namespace testing_support

// The command-line session's switches and the kit door's start.
#include "kit/session/command_line_session.h"

#include <charconv>
#include <string>

#include "kit/base/door_identity.h"
#include "kit/base/files.h"
#include "kit/base/session_info.h"
#include "kit/session/dropfile_formats.h"
#include "kit/session/dropfiles.h"
#include "kit/session/session.h"
#include "kit/session/switches.h"

namespace kit::session {

namespace {

using base::LogVariableName;
using base::Session;

constexpr size_t kMaxCallerName = 30;  // the door information record's room
constexpr std::string_view kKitVersion = "2.67";

// The values wait here between the switch setters and ReadCommandLineSession. The starting minutes
// and security are the same constants KitHelpText prints, so the help cannot disagree with what a
// bare --caller gets.
struct CommandLineSession {
  // Set by SetCallerSwitch alone: --minutes or --security without --caller changes its value but
  // does not ask for a session.
  bool given = false;
  std::string caller;
  int16_t minutes = kDefaultCallerMinutes;
  uint16_t security = kDefaultCallerSecurity;
};
CommandLineSession switches;

// A bad value ends the start as any incorrect argument does, the switch named.
[[noreturn]] void Reject(std::string_view what) { AbnormalTermination(1, std::string(what)); }

// A whole decimal number within 0..most; false for anything else.
bool ReadNumber(std::string_view value, int64_t most, int64_t& out) {
  // from_chars skips no blanks and takes no plus sign, but it does read a minus, so the range test
  // has to refuse "-5". Comparing end with the end of the value refuses trailing text: "60"
  // passes, while "60m" stops at the m and fails. An empty value or one too big for int64_t fails
  // through ec.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  return ec == std::errc() && end == value.data() + value.size() && out >= 0 && out <= most;
}

}  // namespace

void SetCallerSwitch(std::string_view value) {
  // The size counts bytes, so a name with multi-byte UTF-8 letters reaches the limit before 30
  // visible characters.
  if (value.size() > kMaxCallerName) Reject("--caller: at most 30 characters");
  for (char c : value) {
    // Where char is signed, a byte of 0x80 or above would compare as negative and be taken for a
    // control character; the cast lets accented letters through.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) Reject("--caller: a control character");
  }
  switches.given = true;
  switches.caller = value;
}

void SetMinutesSwitch(std::string_view value) {
  int64_t n = 0;
  // The bound is the largest int16_t, so the cast below loses nothing. The number is read into a
  // local because ReadNumber may already have written an out-of-range value to it when it returns
  // false.
  if (!ReadNumber(value, 32767, n)) Reject("--minutes: a number from 0 to 32767");
  switches.minutes = static_cast<int16_t>(n);
}

void SetSecuritySwitch(std::string_view value) {
  int64_t n = 0;
  // The same pattern as the minutes, with the largest uint16_t as the bound: 65535 is stored whole
  // and 65536 is refused.
  if (!ReadNumber(value, 65535, n)) Reject("--security: a number from 0 to 65535");
  switches.security = static_cast<uint16_t>(n);
}

bool CommandLineSessionGiven() { return switches.given; }

void ReadCommandLineSession() {
  // Tested when the session is read and not in SetCallerSwitch, so the result does not depend on
  // which of the two switches came first.
  if (!Session.DropFilePath.empty()) Reject("--caller with --dropfile: give one of them");
  DropFields fields;
  fields.name = switches.caller;
  fields.security = switches.security;
  fields.minutes = switches.minutes;
  fields.ansi = true;
  // --line's device stands in for COM1's, as for a drop file that names COM1.
  if (!Session.LineOption.empty()) fields.line = {LineKind::ComPort, 1, 0};
  // Without --line, fields.line keeps its default, which makes the session local.
  ApplyCommandLineFields(fields);
}

// Assigning a fresh value brings back the defaults as well as clearing the name and the given
// flag, so a later start sees 60 minutes and level 10 again.
void ResetCommandLineSession() { switches = {}; }

// Fixed text alternates with values filled in at run time. The door's name appears in the usage
// line and the log variable is named for the door, so SetDoorIdentity must have succeeded first,
// as it has in both RunDoor and vududa_start.
std::string KitHelpText() {
  const std::string& door = base::DoorName();
  std::string text = "Usage: " + door + " [SWITCH]... [--OPTION]...\n" +
                     "A BBS door on the VUDUdA door kit " + std::string(kKitVersion) +
                     ": the BBS starts it for one caller on one node.\n\n";
  text += R"(Switches (also with "/"):
  -N<n>    node n (0-9): reads PCEDOOR.DA<n> and EXPRESS.CF<n> from PCEXPRESS
  -L       local session        -T  no time limit     -A  no ANSI colour
  -C       no carrier check     -Q  quiet local mode  -?  the kit's own list

Long options:
  --dropfile=PATH  the drop file, or a directory holding one: DOOR32.SYS,
                   DOOR.SYS, DORINFO<n>.DEF, CHAIN.TXT or PCEDOOR.DA<n>
  --caller=NAME    a session from the command line instead of a drop file: the
                   caller's name; local, or remote on the --line device
)";
  text += "  --minutes=N      with --caller: the caller's minutes (default " +
          std::to_string(kDefaultCallerMinutes) + ")\n";
  text += "  --security=N     with --caller: the caller's security level (default " +
          std::to_string(kDefaultCallerSecurity) + ")\n";
  text += R"(  --line=DEVICE    the caller's line: a tty path, fd:N or stdio
  --node=N         the node number, where the drop file has none
  --node=auto      the lowest free node of a pool of --nodes=N (default 32)
  --rlogin[=first|second]  a door server's rlogin connection on the --line
                   device: the handshake's second (or first) name is the caller's
  --rlogin-secret=FILE  with --rlogin: the other name must be FILE's first line
  --telnet         speak telnet on the line     --utf8  a UTF-8 terminal
  --log=PATH       append the session log to PATH
  --help           this summary

Environment:
  PCEXPRESS, VUDUDA_COM<n>, VUDUDA_DRIVE_<X>, and )";
  text += LogVariableName() + R"( (the session log's path)

Exit codes: 0 the session ended, 1 a bad argument, 2 or 3 a bad -N value,
4 no drop file (or a bad one), 5 no free node, 6 an rlogin connection refused,
99 lost carrier; or the door's own.
)";
  return text;
}

// Looks through the raw arguments before SetCommandLine has seen them, so a request for help wins
// over a bad switch elsewhere on the line and needs no session.
bool HelpAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    // Six is the length of "--help", so "--HELP" goes on to the comparison while "--help=x" and
    // "-help" do not. A null argument was turned into an empty one above and drops out here too.
    if (arg.size() != 6 || arg.substr(0, 2) != "--") continue;
    std::string lower;
    for (char c : arg.substr(2)) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (lower == "help") return true;
  }
  return false;
}

void StartDoorSession() {
  StartSession();
  // A loaded record is the one condition for returning to the door. Otherwise the start ends here,
  // and the file is looked up again just to choose between "could not be read" and "not found".
  if (Session.DoorInfoLoaded) return;
  std::string file = DropFileInUse();
  AbnormalTermination(kDropFileFault,
                      "no session: " + file +
                          (base::FileExists(file) ? " could not be read" : " not found") +
                          "; give --dropfile=PATH, or --caller=NAME for a session from the "
                          "command line");
}

}  // namespace kit::session

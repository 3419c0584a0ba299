// --help and --version: the Linux-style answers, printed before the kit starts.
#include "door/help.h"

#include <string_view>

namespace door {

namespace {

// Answers the two informational options from fixed text and the build's version macros, without
// touching the terminal or the data file. main passes the raw arguments to AnswerInfoOption before
// any kit call; IsOption matches each one, and HelpText or VersionText builds the reply as one
// string. A result of 0 or more becomes the process exit code after main prints the text, while -1
// lets the door start. Nothing here keeps state between calls.
constexpr std::string_view kHelp = R"(Usage: qorreq [SWITCH]... [--OPTION]...
The QOR Wishboard request board, a BBS door: the BBS starts it for one caller
on one node, in the directory that holds QOR!REQ.DAT and QOR!REQ.ANS.

Kit switches (also with "/"; only the letter counts):
  -N<n>    node n (0-9): reads PCEDOOR.DA<n> and EXPRESS.CF<n>
  -L       local session (the caller's line is not opened)
  -T       no time limit
  -A       no ANSI colour
  -C       no carrier check
  -D       no direct screen writes (no effect on Linux)
  -I       internal ANSI emulation (always on)
  -Q       quiet local mode
  -?       the kit's own list of these switches

Long options (the name without regard to case; an unknown one ends the door
with code 1):
  --dropfile=PATH  the drop file, or a directory (its newest is read):
                   DOOR32.SYS, DOOR.SYS, DORINFO<n>.DEF, CHAIN.TXT or
                   PCEDOOR.DA<n>
  --line=DEVICE    the caller's line for this run: a tty path, fd:N (a tty or a
                   connected socket left open by the BBS) or stdio; the session
                   is remote on it whatever the drop file says
  --node=N         the node number, where the drop file has none or says
                   otherwise
  --telnet         speak telnet on the line (a raw telnet socket only)
  --utf8           the caller's terminal is UTF-8 (code page 437 recoded)
  --log=PATH       append the session log to PATH (shared by every node)
  --caller=NAME    a session from the command line instead of a drop file, for
                   a standalone node or a test: the caller's name (up to 30
                   characters); local, or remote on the --line device; ANSI on
  --minutes=N      with --caller: the caller's minutes (default 60)
  --security=N     with --caller: the caller's security level (default 10)
  --help           this summary, then exit 0
  --version        the door's and the kit's versions, then exit 0

Environment:
  PCEXPRESS         directory of PCEDOOR.DA<n> and EXPRESS.CF<n>; unset: the
                    current directory
  VUDUDA_COM<n>     the line of COM port n: a tty path, fd:N or stdio; unset:
                    /dev/ttyS<n-1>
  VUDUDA_DRIVE_<X>  host directory for drive X: in DOS paths of the drop files
  QORREQ_LOG        the session log's path when --log is not given
  TERM              the sysop's terminal; the local screen is painted on it

Exit codes:
  0    the session ended: the caller left, the sysop hung up (Alt+H) or locked
       the caller out (Alt+L), inactivity, the time limit, a run-time error
       (its report shown), or the data file could not be created; the session
       log tells these apart
  1    the sysop threw the caller out (Alt+Q); or a bad command-line argument
  2, 3 a bad -N value
  4    the drop file is missing, unreadable or malformed
  99   lost carrier: the caller hung up, or SIGHUP or SIGTERM arrived
  other the line could not be opened: the port's status ("Failed to open port")

See qorreq(1) for the files and the set-up under each BBS.
)";

// Whether an argument is the long option name, without regard to case.
bool IsOption(std::string_view arg, std::string_view name) {
  // The length test makes the match exact, so "--help=x" is not "--help", and it keeps every arg[i
  // + 2] below in range: for "help" only 6-character arguments pass.
  if (arg.size() != name.size() + 2 || arg.substr(0, 2) != "--") return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = arg[i + 2];
    // Only the argument is folded, so name must be given in lower case. The fold covers ASCII
    // letters alone and ignores the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

}  // namespace

const char* DoorVersion() { return QORREQ_VERSION; }

// QORREQ_BUGS has to be a string literal, since it is joined to its neighbours at compile time;
// the same holds for QORREQ_VERSION in VersionText.
std::string BugReportLine() { return "Report bugs to: " QORREQ_BUGS "\n"; }

std::string VersionText() {
  return "qorreq (QOR Wishboard) " QORREQ_VERSION ", VUDUdA door kit 2.67\n";
}

// kHelp ends with a line end, so the bug line starts on a row of its own.
std::string HelpText() { return std::string(kHelp) + BugReportLine(); }

// Argument order decides: "--version --help" gives the version. Other arguments are passed over
// unchecked, so "--bogus --help" still prints the help and returns 0.
int AnswerInfoOption(int argc, char** argv, std::string& out) {
  // Starts at 1 because argv[0] is the program's name.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (IsOption(arg, "help")) {
      out = HelpText();
      return 0;
    }
    if (IsOption(arg, "version")) {
      out = VersionText();
      return 0;
    }
  }
  // out is left as the caller passed it; the negative value cannot be mistaken for an exit code.
  return -1;
}

}  // namespace door

// Command-line switches in two passes, the switch help and the abnormal end.
#include "kit/session/switches.h"

#include <cctype>
#include <string>

#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/base/session_info.h"
#include "kit/console/console.h"
#include "kit/session/dropfiles.h"
#include "kit/session/long_switches.h"
#include "kit/session/session.h"

namespace kit::session {

// Start-up reads and writes the floor's records throughout.
using namespace base;

namespace {

// The kit's own credit: 79 columns, a rule of CP437 single lines (196) round it.
constexpr std::string_view kCreditText = "[ VUDUdA door kit, version 2.67 ]";
constexpr size_t kCreditWidth = 79;

// The credit centred in its rule.
std::string CreditLine() {
  size_t left = (kCreditWidth - kCreditText.size()) / 2;
  size_t right = kCreditWidth - kCreditText.size() - left;
  std::string line(left, '\xC4');
  line += kCreditText;
  line.append(right, '\xC4');
  return line;
}

// The message line of an abnormal-termination code; empty for codes the kit has none for.
std::string_view TerminationMessage(uint8_t code) {
  switch (code) {
    case 1:
      return "Unknown or incorrect argument on command line.";
    case 2:
      return "Invalid or missing value in -N:x. \"x\" should be 0..9";
    case 3:
      return "Invalid or missing value in -N:x. \"x\" should be 1..9";
    case kDropFileFault:
      return "Missing, unreadable or malformed drop file.";
    default:
      return {};
  }
}

// -N: the digit after the letter; anything else, a bare -N included, selects node 0.
void SetNodeNumber(std::string_view arg) {
  if (arg.size() > 3) AbnormalTermination(2, "");
  char digit = arg.size() == 3 ? arg[2] : '\0';
  Session.NodeNumber = (digit >= '0' && digit <= '9') ? static_cast<uint8_t>(digit - '0') : 0;
}

// Pass 1: what must act before the drop files are read.
void ApplyFirstPass(char letter, std::string_view arg) {
  switch (letter) {
    case '?':
      ShowSwitchHelp();
    case 'D':
      Session.DirectVideo = false;
      break;
    case 'N':
      SetNodeNumber(arg);
      break;
    case 'Q':
      Session.QuietMode = true;
      break;
    case '-':
      ApplyLongSwitch(arg);
      break;
    default:
      break;
  }
}

// Pass 2: what overrides the drop files.
void ApplySecondPass(char letter) {
  switch (letter) {
    case 'A':
      Session.AnsiColour = false;
      break;
    case 'C':
      Session.CarrierCheck = false;
      break;
    case 'L':
      Session.LocalMode = true;
      break;
    case 'T':
      Session.TimeLimitOn = false;
      break;
    case 'I':
      Session.InternalAnsi = true;
      break;  // the local echo always emulates ANSI
    default:
      break;
  }
}

}  // namespace

// Reads the arguments from FirstSwitchParam on; each must look like a switch, and
// only its letter (and the digit of -N) counts.
void ParseSwitches(int pass) {
  // The log's path first, so that a failure of this pass is logged wherever --log
  // stands.
  if (pass == 1) {
    for (int i = Session.FirstSwitchParam; i <= ArgCount(); ++i) {
      std::string_view arg = Arg(i).substr(0, 255);
      if (arg.starts_with("--")) TakeLogPath(arg);
    }
  }
  for (int i = Session.FirstSwitchParam; i <= ArgCount(); ++i) {
    std::string_view arg = Arg(i).substr(0, 255);  // the kit's one argument buffer
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) AbnormalTermination(1, "");
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
    if (pass == 1) {
      ApplyFirstPass(letter, arg);
    } else {
      ApplySecondPass(letter);
    }
  }
}

// The switch list on the local console; the process ends with exit code 0.
void ShowSwitchHelp() {
  console::Console& con = console::Local();
  con.WriteLine("");
  con.WriteLine(" Valid command line switches for all doors written with VUDUdA Version 2.67");
  con.WriteLine("");
  con.WriteLine(" -A  Force no ANSI color switch");
  con.WriteLine(" -C  Force no carrier checking switch");
  con.WriteLine(" -D  Force no direct screen writes switch");
  con.WriteLine(" -L  Force local mode switch");
  con.WriteLine(" -I  Force internal ansi emulation switch");
  con.WriteLine(" -N  Node number switch");
  con.WriteLine(" -T  Time limit override switch");
  con.WriteLine(" -Q  Local quiet mode switch");
  con.WriteLine(" -?  This help screen switch");
  con.WriteLine("");
  con.WriteLine(CreditLine());
  Halt(0);
}

// A command-line error on the local console; the process ends with code.
void AbnormalTermination(uint8_t code, std::string_view detail) {
  std::string note = "ERROR #" + std::to_string(code);
  if (!detail.empty()) note += " " + std::string(detail);
  if (!TerminationMessage(code).empty()) note += ": " + std::string(TerminationMessage(code));
  NoteEnd(EndReason::StartFault, note);
  console::Console& con = console::Local();
  con.WriteLine("");
  con.WriteLine("VUDUdA 2.67: Abnormal termination.");
  con.WritePlain("ERROR #" + std::to_string(code) + " ");
  if (!detail.empty()) con.WriteLine(detail);
  std::string_view message = TerminationMessage(code);
  if (!message.empty()) con.WriteLine(message);
  con.WriteLine("");
  con.WriteLine("Use /? or -? for help with command line switches...");
  con.WriteLine("");
  Halt(code);
}

}  // namespace kit::session

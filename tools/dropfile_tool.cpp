// qorreq-dropfile: show reads a drop file with the kit's own readers and prints
// each field by name; make writes a test caller's drop files.
#include "tools/dropfile_tool.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "door/help.h"
#include "kit/base/files.h"
#include "kit/base/records.h"
#include "kit/console/cp437.h"
#include "kit/session/dropfile_formats.h"
#include "kit/session/dropfile_search.h"
#include "kit/session/dropfiles.h"
#include "tools/command_line.h"
#include "tools/drop_writer.h"

namespace tools {

namespace {

using kit::base::Access;
using kit::base::DosFile;
using kit::session::DropFormat;
using kit::session::LineKind;

// Turns a command line into one of two jobs, whose text is gathered in out and whose failures are
// thrown. RunDropfile picks the option table by the first word, has the words read and passes the
// result to Show or Make. Show settles on one file, takes the format from its name and prints
// labelled fields through ShowText or ShowPcExpress; Make fills a DemoCaller from the options and
// writes the files built from it. Helpers at different depths end the command with Fail or
// BadArgument, and RunDropfile catches that and turns it into error text and exit code.
constexpr const char* kUsage =
    "usage: qorreq-dropfile show PATH [--node=N]\n"
    "       qorreq-dropfile make FORMAT DIR [options]\n"
    "       qorreq-dropfile --help | --version\n"
    "show: what the door reads from the drop file PATH (a directory: its newest\n"
    "  drop file, as the door chooses; N picks DORINFO<N>.DEF and PCEDOOR.DA<N>,\n"
    "  default 0).\n"
    "make: a test caller's drop files in DIR. FORMAT: pcexpress, door32, doorsys,\n"
    "  dorinfo, chain. Options: --name=TEXT --alias=TEXT --location=TEXT --node=N\n"
    "  --minutes=N --security=N --baud=N --com=N (a remote caller on COM N) or\n"
    "  --socket=N (door32: a remote caller on descriptor N) --no-ansi\n"
    "Exit codes: 0 done, 1 bad arguments, 2 file problem (missing, unreadable,\n"
    "  not writable), 3 the door would refuse the file (it ends with code 4).\n";
// The one line a mistake is followed by.
constexpr const char* kUsageLine =
    "usage: qorreq-dropfile show PATH | make FORMAT DIR [options] (--help says more)";
// The options every command takes.
constexpr OptionSpec kHelpOption{"help", false, 'h'}, kVersionOption{"version", false};

// Room for the longest labels used here with their colon, such as "Security level:" at 15
// characters. The tests compare the padding, so a change here changes their expected text too.
constexpr size_t kLabelWidth = 16;
constexpr int64_t kMaxMinutes = 32767;  // the door keeps the minutes within this

// A failure that ends the command with a message and an exit code.
struct Failure {
  int code;
  std::string message;
};

// [[noreturn]] lets functions such as ReadFormat end in a failure without a return value. What is
// thrown must be a Failure, the one type RunDropfile catches.
[[noreturn]] void Fail(int code, std::string message) { throw Failure{code, std::move(message)}; }

// For mistakes in the command line itself: code 1, with the short usage on a second line. Failures
// of files go to Fail directly and carry no usage.
[[noreturn]] void BadArgument(const std::string& message) {
  Fail(kDropfileBadArguments, message + "\n" + kUsageLine);
}

// Text from a drop file for a terminal: printable ASCII as it is, ESC as \e, other
// controls as \xNN, the rest as code page 437 glyphs; nothing steers the terminal.
std::string Printable(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  char glyph[4];
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    // ESC is tested before the other controls, which would otherwise turn it into \x1B.
    if (c == 0x1B) {
      out += "\\e";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      // High half first, then low: a BEL, 07, becomes \x07.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      // The helper returns how many bytes it put into glyph, and just that many are appended; a
      // terminator is not relied on.
      out.append(glyph, kit::console::Cp437GlyphUtf8(c, glyph));
    }
  }
  return out;
}

// One "Label: value" line.
void Field(std::string& out, const std::string& label, const std::string& value) {
  std::string l = label + ":";
  // Pads only a shorter label, so that the subtraction cannot wrap around; a longer one would push
  // its value to the right.
  if (l.size() < kLabelWidth) l.append(kLabelWidth - l.size(), ' ');
  out += l + " " + value + "\n";
}

std::string YesNo(bool b) { return b ? "yes" : "no"; }

// The directory part of a path with its "/", "" for a bare name.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A number option's value: decimal digits, within lo..hi.
int ReadNumber(const std::string& option, const std::string& value, int lo, int hi) {
  // Nine digits at most keep the value within int and std::stol from throwing. A sign is not a
  // digit, so "-1" and "+5" are refused, while "007" is read as 7.
  bool digits = !value.empty() && value.size() <= 9 &&
                value.find_first_not_of("0123456789") == std::string::npos;
  // -1 stands for text that is no number. It lies below the lo of each caller here, 0 or 1, so the
  // one range check refuses both kinds of mistake.
  long n = digits ? std::stol(value) : -1;
  if (n < lo || n > hi) {
    BadArgument(option + " takes a number from " + std::to_string(lo) + " to " +
                std::to_string(hi) + " (not \"" + value + "\")");
  }
  return static_cast<int>(n);
}

// The whole of a drop file, others denied writing while it is read (as the door
// reads it); a missing or unreadable file fails with the reason.
std::string ReadWhole(const std::string& path) {
  // The two common mistakes are told apart before the open, with the system's own words for them.
  if (kit::base::IsDirectory(path)) Fail(kDropfileFileProblem, path + ": " + std::strerror(EISDIR));
  if (!kit::base::FileExists(path)) Fail(kDropfileFileProblem, path + ": " + std::strerror(ENOENT));
  kit::base::SetShareMode(true, false);
  DosFile file;
  int err = file.Open(path, Access::Read);
  // The share mode outlives the call that sets it, so it is put back before the error is looked
  // at; Fail would otherwise leave with it still set.
  kit::base::ResetShareMode();
  if (err != 0) {
    Fail(kDropfileFileProblem, path + ": cannot be opened (" + kit::base::ErrorText(err) + ")");
  }
  // Within the door's bound, so that the tool refuses what the door refuses.
  std::string bytes;
  err = kit::session::ReadDropFileBytes(file, bytes);
  // Too large is a fault of the content, code 3, because the door refuses it too. Other read
  // errors are file problems, code 2.
  if (err == EFBIG) {
    Fail(kDropfileFault, path + ": too large (more than " +
                             std::to_string(kit::session::kMaxDropFileBytes) + " bytes)");
  }
  if (err != 0) Fail(kDropfileFileProblem, path + ": cannot be read (" + std::strerror(err) + ")");
  return bytes;
}

// The drop file of a directory the door would read: the newest, as the door chooses.
std::string FindInDirectory(const std::string& dir_path, int64_t node) {
  // PC-Express names hold one digit and DORINFO names the full number: node 13 looks for
  // PCEDOOR.DA3 but DORINFO13.DEF.
  const int digit = static_cast<int>(node % 10);
  std::string path = kit::session::FindNewestDropFile(dir_path, node, digit);
  if (path.empty()) {
    Fail(kDropfileFileProblem, kit::session::NoDropFileText(dir_path, node, digit));
  }
  return path;
}

const char* FormatName(DropFormat f) {
  switch (f) {
    case DropFormat::Door32:
      return "DOOR32.SYS";
    case DropFormat::DoorSys:
      return "DOOR.SYS";
    case DropFormat::DorInfo:
      return "DORINFO<n>.DEF";
    case DropFormat::ChainTxt:
      return "CHAIN.TXT";
    // Leaves the switch for the return below it. With no default label, a compiler can warn when a
    // new format is not handled.
    case DropFormat::PcExpress:
      break;
  }
  return "PC-Express (PCEDOOR.DA<n> with EXPRESS.CF<n>)";
}

// A text format's fields, as the door takes them.
int ShowText(const std::string& path, const kit::session::DropName& name, std::string& out) {
  const std::string bytes = ReadWhole(path);
  kit::session::ParsedDropFile parsed = kit::session::ParseDropFile(name.format, bytes);
  // By now Show has put the File and Format lines into out, and they stay there when the fault is
  // thrown.
  if (!parsed.ok) {
    parsed.fault = Printable(parsed.fault);  // it quotes the file's bytes
    Fail(kDropfileFault, kit::session::DescribeFault(path, parsed) +
                             "\n(the door ends with its abnormal-termination report, code 4)");
  }
  const kit::session::DropFields& f = parsed.fields;
  Field(out, "Caller name", Printable(f.name));
  Field(out, "Real name", Printable(f.real_name));
  Field(out, "Alias", Printable(f.alias));
  Field(out, "Location", Printable(f.city));
  Field(out, "Security level", std::to_string(f.security));
  std::string minutes = std::to_string(f.minutes);
  // The file's own number is shown with the door's limit beside it: 40000 gives "40000 (the door
  // takes 32767)".
  if (f.minutes > kMaxMinutes) minutes += " (the door takes " + std::to_string(kMaxMinutes) + ")";
  Field(out, "Minutes left", minutes);
  Field(out, "ANSI", YesNo(f.ansi));
  Field(out, "Screen length",
        f.screen_length > 0 ? std::to_string(f.screen_length)
                            : "not in the file (the door takes 24)");
  // A node in the file's text wins over the one in its name, and a negative value means neither
  // has it. CHAIN.TXT has none, so the text says where the node comes from.
  int64_t node = f.node >= 0 ? f.node : name.node;
  Field(out, "Node", node >= 0 ? std::to_string(node) : "not in the file (--node, else -N)");
  std::string line;
  switch (f.line.kind) {
    case LineKind::Local:
      line = "local";
      break;
    case LineKind::ComPort:
      line = "COM" + std::to_string(f.line.number) + " (VUDUDA_COM" +
             std::to_string(f.line.number) + " names its device)";
      break;
    case LineKind::Handle:
      // A handle that cannot be used is no fault of the file: the field explains it and show still
      // ends with code 0.
      if (!f.line.unusable.empty()) {
        // A BBS that runs the door on stdio leaves -1 there; --line names the line.
        line = "from --line only (line " + std::to_string(f.line.source_line) + ": " +
               Printable(f.line.unusable) + "; without --line the door ends with code 4)";
        break;
      }
      line = "descriptor " + std::to_string(f.line.number) +
             " (fd:" + std::to_string(f.line.number) + ")";
      break;
  }
  if (f.line.source_line > 0 && f.line.unusable.empty()) {
    line += ", line " + std::to_string(f.line.source_line);
  }
  Field(out, "Line", line);
  Field(out, "Speed", std::to_string(f.baud));
  Field(out, "Sysop", Printable(f.sysop));
  Field(out, "Board", Printable(f.board));
  return kDropfileOk;
}

// The PC-Express pair's records, field by field.
int ShowPcExpress(const std::string& path, const kit::session::DropName& name, std::string& out) {
  using namespace kit::base;
  const std::string bytes = ReadWhole(path);
  // This check must come before the copy, which takes the full record size from the buffer. A
  // longer file is accepted and its extra bytes are not looked at.
  if (bytes.size() < DoorInfoRecord::kSize) {
    Fail(kDropfileFault, path + ": shorter than its " + std::to_string(DoorInfoRecord::kSize) +
                             "-byte record (" + std::to_string(bytes.size()) + " bytes)");
  }
  DoorInfoRecord d;
  std::memcpy(d.bytes.data(), bytes.data(), DoorInfoRecord::kSize);
  Field(out, "User name", Printable(d.Get(di::UserName)));
  Field(out, "Location", Printable(d.Get(di::Location)));
  Field(out, "Phone", Printable(d.Get(di::Phone)));
  Field(out, "Last call", Printable(d.Get(di::LastDate)) + " " + Printable(d.Get(di::LastTime)));
  Field(out, "First call", Printable(d.Get(di::FirstDate)));
  Field(out, "Security level", std::to_string(d.Get(di::SecLevel)));
  Field(out, "Calls", std::to_string(d.Get(di::Calls)));
  Field(out, "Messages",
        std::to_string(d.Get(di::MsgsPosted)) + " posted, " +
            std::to_string(d.Get(di::MsgsReceived)) + " received");
  Field(out, "Files",
        std::to_string(d.Get(di::Uploads)) + " up, " + std::to_string(d.Get(di::Downloads)) +
            " down");
  Field(out, "Screen length", std::to_string(d.Get(di::ScreenLength)));
  // The cast reads the 16 bits as a signed number, so FFFF hex is shown as -1 and not as 65535.
  Field(out, "Minutes left", std::to_string(static_cast<int16_t>(d.Get(di::Minutes))));
  Field(out, "ANSI", YesNo(d.Get(di::Ansi)));
  Field(out, "Local logon", YesNo(d.Get(di::LocalLogon)));
  Field(out, "COM port", std::to_string(d.Get(di::ComPort)));
  Field(out, "Comm device",
        std::to_string(d.Get(di::CommDevice)) +
            (d.Get(di::CommDevice) == 3 ? " (FOSSIL)" : " (UART)"));
  Field(
      out, "Speed",
      std::to_string(d.Get(di::Baud)) + " (locked " + std::to_string(d.Get(di::LockedBaud)) + ")");
  // The two numbers can differ: the first is stored in the record, the second comes from the
  // file's name and also picks EXPRESS.CF<n>.
  Field(out, "Node",
        std::to_string(d.Get(di::BbsNode)) + " (the door reads the files of node " +
            std::to_string(name.node) + ")");
  Field(out, "Conference", std::to_string(d.Get(di::Conference)));
  Field(out, "Sysop comment", Printable(d.Get(di::SysopComment)));

  const std::string config_name = "EXPRESS.CF" + std::to_string(name.node % 10);
  const std::string config_path = kit::base::ResolveName(DirectoryOf(path) + config_name);
  // The companion is optional. Without it the fields shown so far stand and the result is still
  // code 0.
  if (!kit::base::FileExists(config_path)) {
    out += config_name + " is missing: the session is local.\n";
    return kDropfileOk;
  }
  // A companion that is there but cannot be read ends the command like the main file would, with
  // code 2, or 3 when it is too large.
  const std::string config = ReadWhole(config_path);
  // A short companion is reported in the output and skipped, unlike a short PCEDOOR.DA<n>, which
  // is a failure with code 3.
  if (config.size() < BoardConfigRecord::kSize) {
    out += config_name + " has " + std::to_string(config.size()) + " bytes, less than its " +
           std::to_string(BoardConfigRecord::kSize) + "-byte record: not read.\n";
    return kDropfileOk;
  }
  BoardConfigRecord b;
  std::memcpy(b.bytes.data(), config.data(), BoardConfigRecord::kSize);
  out += "From " + BaseOf(config_path) + ":\n";
  Field(out, "Board name", Printable(b.Get(bc::BoardName)));
  Field(out, "Sysop name", Printable(b.Get(bc::SysopName)));
  Field(out, "Board location", Printable(b.Get(bc::BoardLocation)));
  Field(out, "Display dir", Printable(b.Get(bc::DisplayDir)));
  // The colours are counted from 1, in the labels as in the calls that fetch them.
  for (int i = 1; i <= 4; ++i) {
    Field(out, "Board colour " + std::to_string(i), Printable(b.Get(bc::BoardColor(i))));
  }
  for (int i = 1; i <= 2; ++i) {
    Field(out, "Chat colour " + std::to_string(i), Printable(b.Get(bc::ChatColor(i))));
  }
  return kDropfileOk;
}

// show PATH [--node=N]
int Show(const Arguments& read, std::string& out) {
  std::optional<std::string> path;
  int64_t node = 0;
  // The table for show holds only --node, and --help and --version have returned earlier, so the
  // index needs no check. Given twice, the last one counts.
  for (const GivenOption& o : read.options) node = ReadNumber("--node", o.value, 0, 999999);
  for (const std::string& w : read.operands) {
    if (path) BadArgument("show takes one path (\"" + w + "\" is one too many)");
    path = w;
  }
  if (!path) BadArgument("show needs the path of a drop file or of its directory");
  // A path that is not a directory is taken as a file even if it does not exist. The name is
  // checked next, so a missing README.TXT is a bad argument, code 1, and a missing DOOR.SYS a file
  // problem, code 2.
  std::string file = kit::base::IsDirectory(*path) ? FindInDirectory(*path, node) : *path;
  std::optional<kit::session::DropName> name = kit::session::FormatOfName(BaseOf(file));
  if (!name) {
    BadArgument(file +
                ": not a drop file's name (DOOR32.SYS, DOOR.SYS, DORINFO<n>.DEF, CHAIN.TXT or "
                "PCEDOOR.DA<n>)");
  }
  file = kit::base::ResolveName(file);
  Field(out, "File", Printable(file));
  Field(out, "Format", FormatName(name->format));
  return name->format == DropFormat::PcExpress ? ShowPcExpress(file, *name, out)
                                               : ShowText(file, *name, out);
}

// The format a make names.
DropFormat ReadFormat(const std::string& word) {
  if (word == "pcexpress") return DropFormat::PcExpress;
  if (word == "door32") return DropFormat::Door32;
  if (word == "doorsys") return DropFormat::DoorSys;
  if (word == "dorinfo") return DropFormat::DorInfo;
  if (word == "chain") return DropFormat::ChainTxt;
  // The words are compared exactly, so "DOOR32" in capitals ends here too.
  BadArgument("unknown format \"" + word + "\" (pcexpress, door32, doorsys, dorinfo, chain)");
}

// The options of make, in the order of its option table.
const std::vector<OptionSpec>& MakeOptions() {
  static const std::vector<OptionSpec> kOptions = {
      {"name", true},    {"alias", true},    {"location", true}, {"node", true},
      {"minutes", true}, {"security", true}, {"baud", true},     {"com", true},
      {"socket", true},  {"no-ansi", false}};
  return kOptions;
}

// make FORMAT DIR [options]
int Make(const Arguments& read, std::string& out) {
  const std::vector<std::string>& operands = read.operands;
  // Starts as the default local caller, and the options then change single fields. Values are
  // checked as they are met, so a bad value is reported before a missing FORMAT or directory.
  DemoCaller c;
  bool com = false, socket = false;
  for (const GivenOption& o : read.options) {
    const std::string option = std::string("--") + MakeOptions()[o.index].name;
    const std::string& value = o.value;
    if (option == "--name") {
      c.name = value;
      if (c.name.empty()) BadArgument("--name needs a name");
    } else if (option == "--alias") {
      c.alias = value;
    } else if (option == "--location") {
      c.location = value;
    } else if (option == "--node") {
      c.node = ReadNumber(option, value, 0, 255);
    } else if (option == "--minutes") {
      c.minutes = ReadNumber(option, value, 0, 32767);
    } else if (option == "--security") {
      c.security = ReadNumber(option, value, 0, 65535);
    } else if (option == "--baud") {
      c.baud = ReadNumber(option, value, 0, 999999999);
    } else if (option == "--com") {
      c.com_port = ReadNumber(option, value, 1, 8);
      // Naming a line makes the caller a remote one; a local logon would leave the line out of the
      // files.
      c.local_logon = false;
      com = true;
    } else if (option == "--socket") {
      c.socket = ReadNumber(option, value, 0, 65535);
      c.local_logon = false;
      socket = true;
    } else if (option == "--no-ansi") {
      c.ansi = false;
    }
  }
  if (operands.size() != 2) BadArgument("make needs a FORMAT and a directory");
  const DropFormat format = ReadFormat(operands[0]);
  const std::string& dir = operands[1];
  // Comes before the checks by format, so that giving both options gets this message whatever the
  // format.
  if (com && socket) BadArgument("--com and --socket both name the line; give one");
  if (socket && format != DropFormat::Door32) {
    BadArgument("only door32 names a socket; give --com=N and set VUDUDA_COM<N>=fd:SOCKET");
  }
  if (com && format == DropFormat::Door32) {
    BadArgument("door32 names a descriptor, not a COM port: give --socket=N");
  }
  // The directory has to exist; make does not create it. The checks above it need no disk, so a
  // refused command line writes nothing.
  if (!kit::base::IsDirectory(dir)) {
    Fail(kDropfileFileProblem,
         dir + ": " + std::strerror(kit::base::FileExists(dir) ? ENOTDIR : ENOENT));
  }
  for (const DropFileImage& image : MakeDropFiles(format, c)) {
    std::string path = dir + (dir.back() == '/' ? "" : "/") + image.name;
    // The files are written one after another. If the second fails, the first stays on disk and
    // its path is already in out.
    int err = kit::base::ReplaceFile(path, image.bytes);
    if (err != 0) {
      Fail(kDropfileFileProblem, path + ": cannot be written (" + kit::base::ErrorText(err) + ")");
    }
    out += path + "\n";
  }
  return kDropfileOk;
}

}  // namespace

// The command line read with the options of its command (the first word), or with
// --help and --version alone when that is no command.
int RunDropfile(const std::vector<std::string>& args, std::string& out, std::string& err) {
  try {
    const std::string command = args.empty() ? "" : args[0];
    std::vector<OptionSpec> options;
    if (command == "show") options = {{"node", true}};
    if (command == "make") options = MakeOptions();
    // Taken before the two options are added, so these are their places in the table: 1 and 2 for
    // show, 10 and 11 for make, 0 and 1 when there is no command.
    const size_t help = options.size(), version = help + 1;
    options.push_back(kHelpOption);
    options.push_back(kVersionOption);
    const bool known = command == "show" || command == "make";
    // A known command is skipped as the first word. Otherwise it stays among the words, so that a
    // lone --help is read as an option and an unknown word can be quoted below.
    Arguments read = ReadArguments({args.begin() + (known ? 1 : 0), args.end()}, options,
                                   known ? "for " + command : "");
    // A mistake ends the command even if --help was given before it.
    if (!read.mistake.empty()) BadArgument(read.mistake);
    // Runs before the operands are judged, so "make --help" works without FORMAT and DIR. The
    // first of the two options wins.
    for (const GivenOption& o : read.options) {
      if (o.index == help || o.index == version) {
        out += o.index == help ? kUsage + door::BugReportLine() : VersionLine("qorreq-dropfile");
        return kDropfileOk;
      }
    }
    if (command == "show") return Show(read, out);
    if (command == "make") return Make(read, out);
    // Reached only without a known command. An option-like first word was dealt with above, so
    // what is left is either nothing or an unknown word.
    if (read.operands.empty()) BadArgument("no command given (show or make)");
    BadArgument("unknown command \"" + read.operands[0] + "\" (show or make)");
  } catch (const Failure& f) {
    err += "qorreq-dropfile: " + f.message + "\n";
    return f.code;
  }
}

}  // namespace tools

// qorreq-admin: list, show, delete, export, check and merge the request data file, under
// the lock the door's append takes, rewriting it only by an atomic replace.
#include "tools/request_admin.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>

#include "door/help.h"
#include "door/request_file.h"
#include "kit/base/clock.h"
#include "kit/base/files.h"
#include "kit/base/ticks.h"
#include "kit/console/cp437.h"
#include "tools/command_line.h"
#include "tools/request_store.h"

namespace tools {

namespace {

using kit::base::Access;
using kit::base::DosFile;
using kit::console::Cp437ToTerminal;

constexpr const char* kDefaultFile = "QOR!REQ.DAT";
// Room the add form gives the author, so the subjects line up in the list.
constexpr size_t kAuthorColumns = 23;

constexpr const char* kUsage =
    "usage: qorreq-admin [--file=PATH] COMMAND\n"
    "  list                      every request: its number, author and subject\n"
    "  show N                    request N in full\n"
    "  delete N...               removes requests N... (numbers as list shows them)\n"
    "  export --format=json|csv  every request as UTF-8 JSON or CSV\n"
    "  check [--repair]          reports what the door would not have written;\n"
    "                            --repair moves a torn last request to PATH.torn\n"
    "                            and removes stale temporary copies;\n"
    "                            names requests kept beside it (PATH.kept-...)\n"
    "  merge                     adds the kept requests to the file, oldest first\n"
    "PATH defaults to QOR!REQ.DAT in the current directory.\n"
    "  --help, --version         this summary, or the version, then exit 0\n"
    "Exit codes: 0 done, 1 bad arguments, 2 file problem, 3 check found damage.\n";
// The one line a mistake is followed by.
constexpr const char* kUsageLine =
    "usage: qorreq-admin [--file=PATH] COMMAND [N...] (--help lists the commands)";

// The command line, once read.
struct Command {
  std::string name;
  std::vector<std::string> operands;
  std::string file = kDefaultFile;
  std::string format;
  bool repair = false;
  bool help = false;
  bool version = false;
};

// A failure that ends the command with a message and an exit code.
struct Failure {
  int code;
  std::string message;
};

[[noreturn]] void Fail(int code, std::string message) { throw Failure{code, std::move(message)}; }

[[noreturn]] void BadArgument(const std::string& message) {
  Fail(kAdminBadArguments, message + "\n" + kUsageLine);
}

// Reads the command line; every word is either an option or part of the command.
Command ReadCommandLine(const std::vector<std::string>& args) {
  enum { kFile, kFormat, kRepair, kHelp, kVersion };
  static const std::vector<OptionSpec> kOptions = {{"file", true},
                                                   {"format", true},
                                                   {"repair", false},
                                                   {"help", false, 'h'},
                                                   {"version", false}};
  const Arguments read = ReadArguments(args, kOptions);
  if (!read.mistake.empty()) BadArgument(read.mistake);
  Command c;
  for (const GivenOption& o : read.options) {
    if (o.index == kFile) {
      c.file = o.value;
      if (c.file.empty()) BadArgument("--file= needs a path");
    } else if (o.index == kFormat) {
      c.format = o.value;
    } else if (o.index == kRepair) {
      c.repair = true;
    } else if (!c.help && !c.version) {  // the first of --help and --version is answered
      c.help = o.index == kHelp;
      c.version = o.index == kVersion;
    }
  }
  if (!read.operands.empty()) {
    c.name = read.operands[0];
    c.operands.assign(read.operands.begin() + 1, read.operands.end());
  }
  if (c.help || c.version) return c;
  static const std::set<std::string> kCommands = {"list",   "show",  "delete",
                                                  "export", "check", "merge"};
  if (c.name.empty()) BadArgument("no command given");
  if (!kCommands.count(c.name)) BadArgument("unknown command \"" + c.name + "\"");
  if (!c.format.empty() && c.name != "export") BadArgument("--format is for export only");
  if (c.repair && c.name != "check") BadArgument("--repair is for check only");
  if (c.name == "export" && c.format != "json" && c.format != "csv") {
    BadArgument(c.format.empty() ? "export needs --format=json or --format=csv"
                                 : "unknown export format \"" + c.format + "\" (json or csv)");
  }
  bool numbered = c.name == "show" || c.name == "delete";
  if (c.name == "show" && c.operands.size() != 1) BadArgument("show takes one request number");
  if (c.name == "delete" && c.operands.empty()) BadArgument("delete needs request numbers");
  if (!numbered && !c.operands.empty()) {
    BadArgument(c.name + " takes no operand (\"" + c.operands[0] + "\")");
  }
  return c;
}

// A request number as typed: decimal digits only, from 1.
size_t ReadNumber(const std::string& word) {
  bool digits = !word.empty() && word.size() <= 9 &&
                word.find_first_not_of("0123456789") == std::string::npos;
  size_t n = digits ? std::stoul(word) : 0;
  if (n == 0) BadArgument("\"" + word + "\" is not a request number (1, 2, ...)");
  return n;
}

// The numbers of a show or delete, each checked against the file's requests.
std::vector<size_t> ReadNumbers(const Command& c, const DataFileScan& scan) {
  std::vector<size_t> numbers;
  for (const std::string& word : c.operands) {
    size_t n = ReadNumber(word);
    if (n > scan.requests.size()) {
      BadArgument("there is no request " + word + ": " + c.file + " holds " +
                  std::to_string(scan.requests.size()));
    }
    numbers.push_back(n);
  }
  return numbers;
}

// The message for a file that cannot be used.
[[noreturn]] void FileProblem(const std::string& file, const std::string& what) {
  Fail(kAdminFileProblem, file + ": " + what);
}

// The whole of an open file.
std::string ReadAll(DosFile& file, const std::string& name) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = file.Read(chunk, sizeof chunk);
    if (n < 0) FileProblem(name, std::string("cannot be read (") + std::strerror(errno) + ")");
    if (n == 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

// Opens the data file under a lock: the append's own lock for a rewrite, else a
// shared one that keeps appends out while the file is read. Another holder is
// waited for as the door waits (at most the same bound in all); any other failure
// is reported at once.
void OpenUnderLock(DosFile& file, const std::string& name, bool for_rewrite) {
  const uint64_t start = kit::base::MsOfDay();
  int err = 0;
  for (;;) {
    const uint64_t passed = kit::base::MsSince(start);
    const int left =
        passed >= kit::base::kLockWaitMs ? 0 : kit::base::kLockWaitMs - static_cast<int>(passed);
    if (for_rewrite) {
      err = door::OpenDataFileLocked(file, name, left);
    } else {
      kit::base::ResetShareMode();
      err = file.Open(name, Access::Read);
      if (err == 0 && (err = kit::base::WaitForLock(file.fd(), F_RDLCK, left)) != 0) file.Close();
    }
    if (err == 0) return;
    if (err != EAGAIN) break;  // replaced by another rewrite: open the new file
  }
  if (err == ETIMEDOUT) {
    FileProblem(name, "stays locked by another program (a node saving?); try again");
  }
  if (kit::base::IsDirectory(name)) FileProblem(name, std::strerror(EISDIR));
  FileProblem(name, "cannot be opened (" + kit::base::ErrorText(err) + ")");
}

// The files beside the data file that keep requests it could not take (a node that
// met its lock held past the bound), oldest first: their names hold the time.
std::vector<std::string> KeptFiles(const std::string& name) {
  const std::string path = kit::base::ResolveName(name);
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string prefix =
      (slash == std::string::npos ? path : path.substr(slash + 1)) + std::string(door::kKeptInfix);
  std::vector<std::string> kept;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return kept;
  while (dirent* e = readdir(d)) {
    if (std::string_view(e->d_name).starts_with(prefix)) {
      kept.push_back((slash == std::string::npos ? "" : dir) + e->d_name);
    }
  }
  closedir(d);
  std::sort(kept.begin(), kept.end());
  return kept;
}

// The whole of a kept request's file, or a file problem.
std::string ReadKept(const std::string& name) {
  DosFile file;
  kit::base::ResetShareMode();
  if (int err = file.Open(name, Access::Read); err != 0) {
    FileProblem(name, std::string("cannot be opened (") + std::strerror(err) + ")");
  }
  return ReadAll(file, name);
}

// Text as JSON string contents: UTF-8, controls and quotes escaped.
std::string JsonString(std::string_view text) {
  std::string utf8 = kit::console::Cp437ToUtf8(text);
  std::string out = "\"";
  for (char c : utf8) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Text as one CSV field: UTF-8, always quoted, quotes doubled. A spreadsheet takes a
// field that begins with = + - @, a tab or a CR for a formula, so such a field gets
// a leading ' that makes it text.
std::string CsvField(std::string_view text) {
  std::string utf8 = kit::console::Cp437ToUtf8(text);
  std::string out = "\"";
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) {
    out += '\'';
  }
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The list: one line per request.
void List(const DataFileScan& scan, std::string& out) {
  const size_t width = std::to_string(scan.requests.size()).size();
  for (size_t n = 1; n <= scan.requests.size(); ++n) {
    const StoredRequest& r = scan.requests[n - 1];
    std::string number = std::to_string(n);
    out += std::string(width - number.size(), ' ') + number + "  " +
           Cp437ToTerminal(r.fields.Author, kAuthorColumns) + "  " +
           Cp437ToTerminal(r.fields.Subject);
    if (r.Torn()) out += "  (torn)";
    out += "\n";
  }
}

// One request in full.
void Show(const DataFileScan& scan, size_t n, std::string& out) {
  const StoredRequest& r = scan.requests[n - 1];
  out += "Request " + std::to_string(n) + " of " + std::to_string(scan.requests.size()) +
         (r.Torn() ? " (torn: " + std::to_string(r.whole_lines) + " of 7 lines)" : "") + "\n";
  out += "Author:  " + Cp437ToTerminal(r.fields.Author) + "\n";
  out += "Subject: " + Cp437ToTerminal(r.fields.Subject) + "\n";
  for (const std::string& line : r.fields.Text) out += "  " + Cp437ToTerminal(line) + "\n";
}

// Every request as JSON or CSV.
void Export(const DataFileScan& scan, const std::string& format, std::string& out) {
  if (format == "csv") {
    out += "number,author,subject,text1,text2,text3,text4,text5,torn\r\n";
    for (size_t n = 1; n <= scan.requests.size(); ++n) {
      const StoredRequest& r = scan.requests[n - 1];
      out += std::to_string(n) + "," + CsvField(r.fields.Author) + "," + CsvField(r.fields.Subject);
      for (const std::string& line : r.fields.Text) out += "," + CsvField(line);
      out += r.Torn() ? ",yes\r\n" : ",no\r\n";
    }
    return;
  }
  out += "[";
  for (size_t n = 1; n <= scan.requests.size(); ++n) {
    const StoredRequest& r = scan.requests[n - 1];
    out += n == 1 ? "\n" : ",\n";
    out += "  {\"number\": " + std::to_string(n) + ", \"author\": " + JsonString(r.fields.Author) +
           ", \"subject\": " + JsonString(r.fields.Subject) + ", \"text\": [";
    for (int i = 0; i < 5; ++i) out += (i ? ", " : "") + JsonString(r.fields.Text[i]);
    out += std::string("], \"torn\": ") + (r.Torn() ? "true" : "false") + "}";
  }
  out += scan.requests.empty() ? "]\n" : "\n]\n";
}

// Puts bytes in place of the data file, still holding its lock.
void Replace(const std::string& name, std::string_view bytes) {
  int err = kit::base::ReplaceFile(name, bytes);
  if (err != 0) {
    FileProblem(name, "cannot be rewritten (" + kit::base::ErrorText(err) + "); it is unchanged");
  }
}

// Removes the numbered requests.
void Delete(const Command& c, DosFile& file, std::string& out) {
  const std::string bytes = ReadAll(file, c.file);
  const DataFileScan scan = ScanDataFile(bytes);
  const std::vector<size_t> numbers = ReadNumbers(c, scan);
  const std::set<size_t> unique(numbers.begin(), numbers.end());
  Replace(c.file, CutRecords(bytes, scan, {unique.begin(), unique.end()}));
  std::string list;
  for (size_t n : unique) list += (list.empty() ? "" : ", ") + std::to_string(n);
  out += "deleted " + std::to_string(unique.size()) +
         (unique.size() == 1 ? " request" : " requests") + " (" + list + "); " +
         std::to_string(scan.requests.size() - unique.size()) + " left\n";
}

// Reports what the door would not have written; with repair, a torn tail moves to
// the side file and the data file keeps its whole records.
int Check(const Command& c, DosFile& file, std::string& out) {
  const std::string bytes = ReadAll(file, c.file);
  DataFileScan scan = ScanDataFile(bytes);
  out += c.file + ": " + std::to_string(scan.requests.size()) +
         (scan.requests.size() == 1 ? " request, " : " requests, ") + std::to_string(bytes.size()) +
         " bytes" +
         (scan.mark ? ", an end mark (Ctrl-Z) at byte " + std::to_string(scan.data_end) : "") +
         "\n";
  for (const std::string& note : scan.notes) out += "  " + note + "\n";
  const StoredRequest* torn = scan.TornTail();
  const std::vector<std::string> kept = KeptFiles(c.file);
  for (const std::string& k : kept) {
    const DataFileScan ks = ScanDataFile(ReadKept(k));
    out += "  kept request " + Cp437ToTerminal(k);
    if (!ks.requests.empty()) {
      out += ": author " + Cp437ToTerminal(ks.requests[0].fields.Author) + ", subject " +
             Cp437ToTerminal(ks.requests[0].fields.Subject);
    }
    out += " (qorreq-admin merge adds it)\n";
  }
  if (c.repair && torn != nullptr) {
    const std::string side = c.file + ".torn";
    std::string_view tail = std::string_view(bytes).substr(torn->begin, torn->end - torn->begin);
    if (int err = kit::base::AppendToFile(side, tail); err != 0) {
      FileProblem(side, "cannot be written (" + kit::base::ErrorText(err) +
                            "); the data file is unchanged");
    }
    const std::string repaired = CutRecords(bytes, scan, {scan.requests.size()});
    Replace(c.file, repaired);
    out += "moved the torn request (" + std::to_string(tail.size()) + " bytes) to " + side + "\n";
    scan = ScanDataFile(repaired);
  }
  // A repair holds the rewrite lock, so no rewrite of this file is under way.
  bool stale_left = false;
  for (const std::string& temp : kit::base::StaleTemporaries(c.file)) {
    if (!c.repair) {
      out += "  " + temp + " is a stale temporary copy, left by a rewrite that was killed\n";
      stale_left = true;
      continue;
    }
    const int err = kit::base::RemoveStaleTemporary(temp);
    if (err == 0) {
      out += "removed the stale temporary copy " + temp + "\n";
    } else if (err != EBUSY) {  // EBUSY: a writer took it meanwhile, so it is not stale
      out += "  " + temp + " cannot be removed (" + kit::base::ErrorText(err) + ")\n";
      stale_left = true;
    }
  }
  if (scan.notes.empty() && kept.empty() && !stale_left) {
    out += "ok\n";
    return kAdminOk;
  }
  return kAdminDamage;
}

// Adds every kept request to the data file, oldest first, in one rewrite, then
// removes their files. The records go where the door's append puts them: after the
// data, on a line of their own; an end mark and what follows it stay behind them.
// A kept file that is not whole requests stays where it is, and so does every one
// while the data file ends inside a request.
int Merge(const Command& c, DosFile& file, std::string& out) {
  const std::string bytes = ReadAll(file, c.file);
  const DataFileScan scan = ScanDataFile(bytes);
  const std::vector<std::string> kept = KeptFiles(c.file);
  if (kept.empty()) {
    out += "no kept requests beside " + c.file + "\n";
    return kAdminOk;
  }
  if (scan.TornTail() != nullptr) {
    FileProblem(c.file, "ends inside a request; qorreq-admin check --repair first");
  }
  std::string merged = bytes.substr(0, scan.data_end);
  if (!merged.empty() && merged.back() != '\n' && merged.back() != '\r') merged += "\r\n";
  std::vector<std::string> taken;
  size_t added = 0;
  int code = kAdminOk;
  for (const std::string& k : kept) {
    const std::string kb = ReadKept(k);
    const DataFileScan ks = ScanDataFile(kb);
    if (ks.requests.empty() || !ks.notes.empty() || ks.data_end != kb.size()) {
      out += "left " + Cp437ToTerminal(k) + ": not whole requests as the door writes them\n";
      code = kAdminDamage;
      continue;
    }
    merged += kb;
    added += ks.requests.size();
    taken.push_back(k);
  }
  if (taken.empty()) return code;
  merged += bytes.substr(scan.data_end);
  Replace(c.file, merged);
  for (const std::string& k : taken) {
    if (::unlink(k.c_str()) != 0) {
      out += "merged " + Cp437ToTerminal(k) + " but could not remove it (" + std::strerror(errno) +
             "); remove it before the next merge\n";
      code = kAdminFileProblem;
    }
  }
  out += "merged " + std::to_string(added) + (added == 1 ? " kept request" : " kept requests") +
         " into " + c.file + "; " + std::to_string(scan.requests.size() + added) + " in all\n";
  return code;
}

// Runs a command that has been read.
int RunCommand(const Command& c, std::string& out) {
  DosFile file;
  const bool rewrite = c.name == "delete" || c.name == "merge" || c.repair;
  if (!kit::base::FileExists(c.file) && !kit::base::IsDirectory(c.file)) {
    FileProblem(c.file, std::strerror(ENOENT));
  }
  OpenUnderLock(file, c.file, rewrite);
  if (c.name == "delete") {
    Delete(c, file, out);
    return kAdminOk;
  }
  if (c.name == "check") return Check(c, file, out);
  if (c.name == "merge") return Merge(c, file, out);
  const std::string bytes = ReadAll(file, c.file);
  file.Close();
  const DataFileScan scan = ScanDataFile(bytes);
  if (c.name == "list") {
    List(scan, out);
  } else if (c.name == "show") {
    Show(scan, ReadNumbers(c, scan)[0], out);
  } else {
    Export(scan, c.format, out);
  }
  return kAdminOk;
}

}  // namespace

int RunAdmin(const std::vector<std::string>& args, std::string& out, std::string& err) {
  try {
    Command c = ReadCommandLine(args);
    if (c.help || c.version) {
      out += c.help ? kUsage + door::BugReportLine() : VersionLine("qorreq-admin");
      return kAdminOk;
    }
    return RunCommand(c, out);
  } catch (const Failure& f) {
    err += "qorreq-admin: " + f.message + "\n";
    return f.code;
  }
}

}  // namespace tools

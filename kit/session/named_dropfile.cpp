// The drop file that --dropfile names: finding it (a file or a directory), reading
// a text format into the session's records, and writing back its time fields.
#include <cerrno>
#include <cstring>
#include <string>

#include "kit/base/files.h"
#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/base/time_left.h"
#include "kit/console/console.h"
#include "kit/serial/port.h"
#include "kit/serial/rlogin.h"
#include "kit/session/dropfile_formats.h"
#include "kit/session/dropfile_search.h"
#include "kit/session/dropfiles.h"
#include "kit/session/switches.h"

namespace kit::session {

// Start-up reads and writes the floor's records throughout.
using namespace base;

namespace {

// A caller's screen when the drop file does not give its length.
constexpr uint16_t kDefaultScreenLength = 24;
constexpr int64_t kMaxMinutes = 32767;  // TimeAllowedMins is 16 bits, signed

// What was read from a text drop file, for the write-back and the line's messages.
struct NamedDropFileState {
  std::string path;  // the file as found
  DropFormat format = DropFormat::PcExpress;
  std::string bytes;        // as read at the start
  std::string line_source;  // the file's line that named the caller's handle
  bool armed = false;       // the session began, so the time fields are handed back
};
NamedDropFileState named;

// Ends the door with the drop-file fault's report.
[[noreturn]] void Fault(const std::string& detail) { AbnormalTermination(kDropFileFault, detail); }

// The directory part of a path, "" for a bare name.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash + 1);
}

// The name after the last "/".
std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// v kept within lo..hi: the records' fields are narrower than the files' numbers.
int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The newest drop file in a directory (n of DORINFO<n>.DEF: --node, else -N's digit).
std::string FindInDirectory(const std::string& dir_path) {
  int64_t node = Session.NodeSwitch >= 0 ? Session.NodeSwitch : Session.NodeNumber;
  int digit = static_cast<int>(Session.NodeNumber % 10);
  std::string path = FindNewestDropFile(dir_path, node, digit);
  if (path.empty()) Fault(NoDropFileText(dir_path, node, digit));
  return path;
}

// The PC-Express pair as today, from the file's directory and with its node digit;
// only a door information file that cannot be read is a fault here.
void ReadNamedPcExpress(const std::string& path, const DropName& name) {
  Session.BBSPath = DirectoryOf(path);
  Session.NodeNumber = static_cast<uint32_t>(name.node);
  switch (ReadDoorInfo()) {
    case RecordRead::Read:
      break;
    case RecordRead::Missing:
      Fault(path + ": " + std::strerror(ENOENT));
    case RecordRead::Unopened:
      Fault(path + ": cannot be opened (held by another program, or not readable)");
    case RecordRead::Short:
      Fault(path + ": shorter than its " + std::to_string(DoorInfoRecord::kSize) + "-byte record");
    case RecordRead::NotFile:
      Fault(path + ": " + ErrorText(kNotRegularFile));
  }
  ReadBoardConfig();
}

// The whole of a text drop file, others denied writing while it is read. A name
// that is no regular file (a FIFO, a device) is refused at its open, before a byte
// is read, and a file is read no further than its bound.
std::string ReadWholeFile(const std::string& path) {
  if (!FileExists(path)) {
    Fault(path + ": " + std::strerror(IsDirectory(path) ? EISDIR : ENOENT));
  }
  SetShareMode(true, false);
  DosFile file;
  if (!file.OpenRetry(path, Access::Read, kOpenAttempts)) {
    int err = file.Open(path, Access::Read);  // once more, to say why
    if (err == kNotRegularFile) Fault(path + ": " + ErrorText(err));
    if (err != 0) Fault(path + ": cannot be opened (" + ErrorText(err) + ")");
  }
  std::string bytes;
  int err = ReadDropFileBytes(file, bytes);
  if (err == EFBIG) {
    Fault(path + ": too large (more than " + std::to_string(kMaxDropFileBytes) + " bytes)");
  }
  if (err != 0) Fault(path + ": cannot be read (" + std::strerror(err) + ")");
  file.Close();
  return bytes;
}

// The session record's name for a text format.
DropKind KindOf(DropFormat format) {
  switch (format) {
    case DropFormat::Door32:
      return DropKind::Door32;
    case DropFormat::DoorSys:
      return DropKind::DoorSys;
    case DropFormat::DorInfo:
      return DropKind::DorInfo;
    case DropFormat::ChainTxt:
      return DropKind::ChainTxt;
    case DropFormat::PcExpress:
      break;
  }
  return DropKind::PcExpress;
}

// A text drop file's fields in the kit's records and the session; every field the
// format lacks keeps the records' empty value (0, empty text).
void ApplyFields(const DropFields& f, const DropName& name, const std::string& path) {
  DoorInfo.Set(di::UserName, f.name);
  DoorInfo.Set(di::Location, f.city);
  DoorInfo.Set(di::SecLevel, static_cast<uint16_t>(Clamp(f.security, 0, 0xFFFF)));
  DoorInfo.Set(di::ScreenLength, f.screen_length > 0
                                     ? static_cast<uint16_t>(Clamp(f.screen_length, 1, 0xFFFF))
                                     : kDefaultScreenLength);
  DoorInfo.Set(di::Baud, static_cast<int32_t>(Clamp(f.baud, 0, INT32_MAX)));
  BoardConfig.Set(bc::BoardName, f.board);
  BoardConfig.Set(bc::SysopName, f.sysop);

  // The node: --node, else the file's own, else the one in its name, else -N's.
  int64_t node = Session.NodeSwitch >= 0 ? Session.NodeSwitch
                 : f.node >= 0           ? f.node
                 : name.node >= 0        ? name.node
                                         : Session.NodeNumber;
  Session.NodeNumber = static_cast<uint32_t>(node);
  DoorInfo.Set(di::BbsNode, static_cast<uint8_t>(Clamp(node, 0, 255)));

  // --line names the caller's line, so it makes a local logon remote on it.
  bool local = f.line.kind == LineKind::Local && Session.LineOption.empty();
  DoorInfo.Set(di::LocalLogon, local);
  Session.LocalMode = local;
  uint8_t port = 0;
  if (f.line.kind == LineKind::ComPort) port = static_cast<uint8_t>(Clamp(f.line.number, 0, 255));
  if (f.line.kind == LineKind::Handle) {
    port = 1;  // the handle stands in for COM1's device
    if (Session.LineOption.empty()) {
      serial::SetLineOverride("fd:" + std::to_string(f.line.number));
      named.line_source = path + " line " + std::to_string(f.line.source_line);
    }
  }
  DoorInfo.Set(di::ComPort, port);

  DoorInfo.Set(di::Ansi, f.ansi);
  Session.AnsiColour = f.ansi;
  int16_t minutes = static_cast<int16_t>(Clamp(f.minutes, 0, kMaxMinutes));
  DoorInfo.Set(di::Minutes, static_cast<uint16_t>(minutes));
  StartCallersClock(minutes);
  Session.BBSPath = DirectoryOf(path);
  Session.DoorInfoLoaded = true;
  Session.ConfigLoaded = true;
}

}  // namespace

void ReadNamedDropFile() {
  std::string path = Session.DropFilePath;
  if (IsDirectory(path)) path = FindInDirectory(path);
  std::optional<DropName> name = FormatOfName(BaseOf(path));
  if (!name) {
    Fault(path +
          ": not a drop file's name (DOOR32.SYS, DOOR.SYS, DORINFO<n>.DEF, CHAIN.TXT or "
          "PCEDOOR.DA<n>)");
  }
  if (name->format == DropFormat::PcExpress) {
    ReadNamedPcExpress(path, *name);
    return;
  }
  path = ResolveName(path);
  std::string bytes = ReadWholeFile(path);
  ParsedDropFile parsed = ParseDropFile(name->format, bytes);
  if (!parsed.ok) Fault(DescribeFault(path, parsed));
  // The handle is read only where the line comes from it.
  if (Session.LineOption.empty() && !parsed.fields.line.unusable.empty()) {
    Fault(DescribeLineFault(path, parsed.fields.line));
  }
  named.path = path;
  named.format = name->format;
  named.bytes = std::move(bytes);
  Session.DropFile = KindOf(name->format);
  ApplyFields(parsed.fields, *name, path);
}

std::string LineOverrideSource() {
  if (!Session.LineOption.empty()) return "--line";
  return named.line_source;
}

void ArmDropFileWriteBack() { named.armed = true; }

// The time fields hold the minutes left (never below 0) while the time limit is
// on; the file is replaced whole (ReplaceDropFile), only when that changes a byte.
// A file that cannot be reopened or replaced is left as it was, and named.
void WriteBackTextDropFile() {
  if (!named.armed || !Session.TimeLimitOn || named.path.empty()) return;
  int16_t left = TimeLeft();
  std::string patched = PatchTimeLeft(named.format, named.bytes, left < 0 ? 0 : left);
  if (patched == named.bytes) return;
  if (ReplaceDropFile(named.path, patched)) named.bytes = std::move(patched);
}

void ApplyCommandLineFields(const DropFields& fields) {
  ApplyFields(fields, DropName{DropFormat::ChainTxt, -1}, "");
  Session.DropFile = DropKind::CommandLine;
}

std::string DropFileInUse() {
  if (!named.path.empty()) return named.path;
  if (Session.DropFile == DropKind::CommandLine)
    return serial::RloginLine() ? "none (--rlogin)" : "none (--caller)";
  std::string pair = Session.BBSPath + "PCEDOOR.DA";
  pair += static_cast<char>('0' + Session.NodeNumber % 10);
  return ResolveName(pair);
}

void ResetNamedDropFile() { named = {}; }

}  // namespace kit::session

// The PC-Express drop files: the BBS path, reading the records, writing them back;
// the bounded read and the locked replace that every drop file's write-back uses.
#include "kit/session/dropfiles.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "kit/base/clock.h"
#include "kit/base/door_identity.h"
#include "kit/base/files.h"
#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/base/time_left.h"
#include "kit/console/console.h"
#include "kit/session/session_log.h"

namespace kit::session {

std::string WriteBackPrefix() { return "." + base::DoorName() + "-drop-"; }

// Start-up reads and writes the floor's records throughout.
using namespace base;

namespace {

constexpr size_t kBBSPathMax = 79;

// The names the records were read from; the write-back reopens the same names.
std::string door_info_name;
std::string board_config_name;

// A drop file's name in the BBS directory, with the node digit.
std::string DropFileName(const char* stem) {
  return Session.BBSPath + stem + static_cast<char>('0' + Session.NodeNumber % 10);
}

// Reads the first record of a drop file, others denied writing: Read, or why not
// (a file shorter than the record is not taken; got says how long it was).
template <size_t N>
RecordRead ReadRecord(const std::string& name, ByteRecord<N>& record, size_t& got) {
  got = 0;
  if (!FileExists(name)) return RecordRead::Missing;
  SetShareMode(true, false);
  DosFile file;
  if (!file.OpenRetry(name, Access::Read, kOpenAttempts)) {
    return file.Open(name, Access::Read) == kNotRegularFile ? RecordRead::NotFile
                                                            : RecordRead::Unopened;
  }
  ByteRecord<N> image;
  while (got < N) {
    size_t n = file.CheckedRead(image.bytes.data() + got, N - got);
    if (n == 0) break;
    got += n;
  }
  file.Close();
  if (got < N) return RecordRead::Short;
  record = image;
  return RecordRead::Read;
}

// The console line for a record that was too short to take.
void NoteShortRecord(const std::string& name, size_t got, size_t size) {
  console::Local().WriteLine(name + " has " + std::to_string(got) + " bytes, less than its " +
                             std::to_string(size) + "-byte record: not read.");
}

// The console line for a drop file's name that is no file to read.
void NoteNotFile(const std::string& name) {
  console::Local().WriteLine(name + " is not a regular file: not read.");
}

// Opens a drop file for its write-back, read and write, others denied both; the
// lock is taken again when the file was put aside (renamed over) while it was
// being taken, as a lock on the old file guards nothing the BBS reads. 0 or errno.
int OpenForWriteBack(DosFile& file, const std::string& name) {
  SetShareMode(false, false);
  int err = 0;
  for (int i = 0; i < kOpenAttempts; ++i) {
    if (!file.OpenRetry(name, Access::ReadWrite, kOpenAttempts)) {
      err = file.Open(name, Access::ReadWrite);  // once more, to say why
      if (err != 0) return err;
    }
    if (file.IsNamedBy(name)) return 0;
    file.Close();
    err = EAGAIN;
  }
  return err;
}

// Why a write-back's open failed: a lock another program holds reads as EACCES, as
// a file not writable does, so a plain open tells the two apart.
std::string WriteBackOpenProblem(const std::string& name, int err) {
  if (err == EACCES) {
    ResetShareMode();
    DosFile plain;
    if (plain.Open(name, Access::ReadWrite) == 0) return "locked by another program";
  }
  return ErrorText(err);
}

// ReplaceFile while file holds the write-back's lock; a failure is named.
bool ReplaceLocked(const std::string& name, const std::string& bytes) {
  int err = ReplaceFile(name, bytes, WriteBackPrefix());
  if (err == 0) return true;
  ReportWriteBackFailure(name, ErrorText(err));
  return false;
}

// Writes a record back over the start of its file, the rest of the file kept: the
// file is replaced whole (ReplaceDropFile's way). A file that cannot be reopened or
// read is left as it was and named.
template <size_t N>
void WriteRecord(const std::string& name, const ByteRecord<N>& record, bool store_minutes) {
  DosFile file;
  int err = OpenForWriteBack(file, name);
  if (store_minutes) {
    // The minutes left, never below 0: the BBS reads the word as the caller's time.
    int16_t left = base::TimeLeft();
    DoorInfo.Set(di::Minutes, static_cast<uint16_t>(left < 0 ? 0 : left));
  }
  std::string bytes;
  if (err == 0) err = ReadDropFileBytes(file, bytes);
  if (err != 0) {
    ReportWriteBackFailure(name, err == EFBIG ? "too large" : WriteBackOpenProblem(name, err));
    return;
  }
  if (bytes.size() < N) bytes.resize(N);
  bytes.replace(0, N, reinterpret_cast<const char*>(record.bytes.data()), N);
  ReplaceLocked(name, bytes);
}

}  // namespace

int ReadDropFileBytes(DosFile& file, std::string& bytes) {
  bytes.clear();
  char chunk[4096];
  for (;;) {
    ssize_t n = file.Read(chunk, sizeof chunk);
    if (n < 0) return errno;
    if (n == 0) return 0;
    // One byte past the bound is enough to know: the rest is never read.
    if (bytes.size() + static_cast<size_t>(n) > kMaxDropFileBytes) return EFBIG;
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

bool ReplaceDropFile(const std::string& name, const std::string& bytes) {
  DosFile file;
  if (int err = OpenForWriteBack(file, name); err != 0) {
    ReportWriteBackFailure(name, WriteBackOpenProblem(name, err));
    return false;
  }
  return ReplaceLocked(name, bytes);
}

void ReportWriteBackFailure(const std::string& name, const std::string& reason) {
  console::Local().WriteLine("Could not write back " + name + ": " + reason);
  LogWriteBackFailure(name, reason);
}

// BBSPath from PCEXPRESS: a separator added when missing, cut to 79 characters.
void BuildBBSPath() {
  const char* value = std::getenv("PCEXPRESS");
  std::string path = value ? value : "";
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  if (path.size() > kBBSPathMax) path.resize(kBBSPathMax);
  Session.BBSPath = path;
}

// Reads PCEDOOR.DAn and takes the caller's ANSI, local-logon and time settings.
RecordRead ReadDoorInfo() {
  door_info_name = DropFileName("PCEDOOR.DA");
  size_t got = 0;
  RecordRead read = ReadRecord(door_info_name, DoorInfo, got);
  if (read == RecordRead::Short) NoteShortRecord(door_info_name, got, DoorInfoRecord::kSize);
  if (read == RecordRead::NotFile) NoteNotFile(door_info_name);
  if (read != RecordRead::Read) return read;
  Session.AnsiColour = DoorInfo.Get(di::Ansi);
  Session.LocalMode = DoorInfo.Get(di::LocalLogon);
  StartCallersClock(static_cast<int16_t>(DoorInfo.Get(di::Minutes)));
  Session.DoorInfoLoaded = true;
  return read;
}

// Reads EXPRESS.CFn. Missing beside a door information file, it is named on the
// console: the session is then local, which a sysop would not guess.
RecordRead ReadBoardConfig() {
  board_config_name = DropFileName("EXPRESS.CF");
  size_t got = 0;
  RecordRead read = ReadRecord(board_config_name, BoardConfig, got);
  if (read == RecordRead::Short) NoteShortRecord(board_config_name, got, BoardConfigRecord::kSize);
  if (read == RecordRead::NotFile) NoteNotFile(board_config_name);
  if (read == RecordRead::Missing && Session.DoorInfoLoaded) {
    console::Local().WriteLine(board_config_name + " is missing: the session is local.");
  }
  if (read == RecordRead::Read) Session.ConfigLoaded = true;
  return read;
}

// The caller's minutes counted from now, with the time limit on.
void StartCallersClock(int16_t minutes) {
  Session.TimeAllowedMins = minutes;
  Session.TimeLimitOn = true;
  base::LocalTime now = base::TheClock().Now();
  Session.StartTime = {static_cast<uint16_t>(now.hour), static_cast<uint16_t>(now.minute),
                       static_cast<uint16_t>(now.second), static_cast<uint16_t>(now.hundredths)};
}

// Hands the door information record back with the minutes left (while the time
// limit is on); a text drop file gets its own time fields instead.
void WriteBackDoorInfo() {
  if (Session.DropFile != DropKind::PcExpress) {
    WriteBackTextDropFile();
    return;
  }
  WriteRecord(door_info_name, DoorInfo, Session.TimeLimitOn);
}

// Hands the board configuration record back unchanged; a text drop file has none.
void WriteBackBoardConfig() {
  if (Session.DropFile != DropKind::PcExpress) return;
  WriteRecord(board_config_name, BoardConfig, false);
}

}  // namespace kit::session

// The PC-Express drop files: the BBS path, reading the records, writing them back.
#include "kit/session/dropfiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/base/clock.h"
#include "kit/base/files.h"
#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/base/time_left.h"
#include "kit/console/console.h"

namespace kit::session {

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
  if (!file.OpenRetry(name, Access::Read, kOpenAttempts)) return RecordRead::Unopened;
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

// Writes a record back over the start of its file, others denied reading and
// writing. A file that cannot be reopened is left as it was; a write that fails
// is reported in one line on the local console.
template <size_t N>
void WriteRecord(const std::string& name, const ByteRecord<N>& record, bool store_minutes) {
  SetShareMode(false, false);
  DosFile file;
  bool opened = file.OpenRetry(name, Access::ReadWrite, kOpenAttempts);
  if (store_minutes) {
    // The minutes left, never below 0: the BBS reads the word as the caller's time.
    int16_t left = base::TimeLeft();
    DoorInfo.Set(di::Minutes, static_cast<uint16_t>(left < 0 ? 0 : left));
  }
  if (!opened) return;
  int err = 0;
  if (file.Write(record.bytes.data(), N) < 0) err = errno;
  if (file.Close() != 0 && err == 0) err = errno;
  if (err != 0) {
    console::Local().WriteLine("Could not write back " + name + ": " + std::strerror(err));
  }
}

}  // namespace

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

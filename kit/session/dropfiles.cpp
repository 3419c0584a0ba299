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

// Reads the first record of a drop file, others denied writing. False when the
// file is missing, stays locked for every attempt, or is shorter than the record;
// a short file is named on the local console.
template <size_t N>
bool ReadRecord(const std::string& name, ByteRecord<N>& record) {
  if (!FileExists(name)) return false;
  SetShareMode(true, false);
  DosFile file;
  if (!file.OpenRetry(name, Access::Read, kOpenAttempts)) return false;
  ByteRecord<N> image;
  size_t got = 0;
  while (got < N) {
    size_t n = file.CheckedRead(image.bytes.data() + got, N - got);
    if (n == 0) break;
    got += n;
  }
  file.Close();
  if (got < N) {
    console::Local().WriteLine(name + " has " + std::to_string(got) + " bytes, less than its " +
                               std::to_string(N) + "-byte record: not read.");
    return false;
  }
  record = image;
  return true;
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
void ReadDoorInfo() {
  door_info_name = DropFileName("PCEDOOR.DA");
  if (!ReadRecord(door_info_name, DoorInfo)) return;
  Session.AnsiColour = DoorInfo.Get(di::Ansi);
  Session.LocalMode = DoorInfo.Get(di::LocalLogon);
  Session.TimeAllowedMins = static_cast<int16_t>(DoorInfo.Get(di::Minutes));
  Session.TimeLimitOn = true;
  base::LocalTime now = base::TheClock().Now();
  Session.StartTime = {static_cast<uint16_t>(now.hour), static_cast<uint16_t>(now.minute),
                       static_cast<uint16_t>(now.second), static_cast<uint16_t>(now.hundredths)};
  Session.DoorInfoLoaded = true;
}

// Reads EXPRESS.CFn.
void ReadBoardConfig() {
  board_config_name = DropFileName("EXPRESS.CF");
  if (ReadRecord(board_config_name, BoardConfig)) Session.ConfigLoaded = true;
}

// Hands the door information record back with the minutes left (while the time
// limit is on).
void WriteBackDoorInfo() { WriteRecord(door_info_name, DoorInfo, Session.TimeLimitOn); }

// Hands the board configuration record back unchanged.
void WriteBackBoardConfig() { WriteRecord(board_config_name, BoardConfig, false); }

}  // namespace kit::session

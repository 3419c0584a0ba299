// The request data file: the seed, appending a request, reading them back.
#include "door/request_file.h"

#include <cerrno>
#include <cstring>
#include <source_location>

#include "door/texts.h"
#include "kit/base/files.h"
#include "kit/base/runtime.h"
#include "kit/console/console.h"
#include "kit/output/output.h"
#include "kit/serial/waits.h"

namespace door {

std::string DataFileName;
Request RequestRecord;

namespace {

using kit::base::Access;
using kit::base::DosFile;
using Where = std::source_location;

constexpr char kCtrlZ = 26;
// Appending looks for an end-of-file mark in this many bytes at the end.
constexpr off_t kMarkWindow = 128;
// Another node appending holds its lock for one write and a sync; these bound
// the wait for it at about ten seconds.
constexpr int kLockAttempts = 1000;
constexpr int kLockPauseMs = 10;

// The data file as the list reads it: buffered, lines ended by CR or CR LF.
struct ListReader {
  DosFile file;
  int open_error = 0;
  size_t pos = 0, len = 0;
  char buf[4096];

  // The next byte without taking it, or -1 at the physical end.
  int Peek(Where w) {
    if (pos == len) {
      pos = 0;
      len = file.CheckedRead(buf, sizeof buf, w);
      if (len == 0) return -1;
    }
    return static_cast<unsigned char>(buf[pos]);
  }

  // One line into out by the data file's line rule (ReadDataLine).
  void ReadLine(std::string& out, Where w) {
    if (open_error != 0) kit::base::RaiseIoError(open_error, false, w);
    // The buffer as ReadDataLine's source; a failed read is reported where it was asked.
    struct Source {
      ListReader& reader;
      Where where;
      int Peek() { return reader.Peek(where); }
      void Take() { ++reader.pos; }
    } source{*this, w};
    ReadDataLine(source, out);
  }
};

ListReader list;

// The seven lines of a request as stored.
std::string RecordBytes(const Request& r) {
  std::string bytes;
  auto add = [&bytes](const std::string& line) {
    bytes += line;
    bytes += "\r\n";
  };
  add(r.Author);
  add(r.Subject);
  for (const std::string& line : r.Text) add(line);
  return bytes;
}

// True when the data file opens without a lock, so a failed locked open only
// met another node's lock (and is worth waiting for).
bool LockHeldElsewhere() {
  DosFile plain;
  return plain.Open(DataFileName, Access::ReadWrite) == 0;
}

// Opens the data file for writing with an exclusive lock, waiting for another
// node's append to finish; any other failure is a run-time error.
void OpenLocked(DosFile& file) {
  for (int attempt = 1;; ++attempt) {
    int err = OpenDataFileLocked(file, DataFileName);
    if (err == 0) return;
    // A sysop's rewrite put a new file in its place: open that one.
    if (err == EAGAIN && attempt < kLockAttempts) continue;
    if (err != EACCES || attempt == kLockAttempts || !LockHeldElsewhere()) {
      kit::base::RaiseIoError(err, false);
    }
    kit::serial::DelayMs(kLockPauseMs);
  }
}

// Appends RequestRecord under the lock: the record goes over an end-of-file mark
// near the end, in one write, and reaches the disk before the lock is let go, so
// appends from several nodes never mix and a reader sees whole records.
void AppendRecord() {
  DosFile file;
  OpenLocked(file);
  const off_t size = file.CheckedSize();
  off_t at = size;
  if (size > 0) {
    const off_t tail = size < kMarkWindow ? size : kMarkWindow;
    char last[kMarkWindow];
    file.CheckedSeek(size - tail);
    file.CheckedReadExact(last, static_cast<size_t>(tail));
    if (const void* mark = std::memchr(last, kCtrlZ, static_cast<size_t>(tail))) {
      at = size - tail + (static_cast<const char*>(mark) - last);
    }
  }
  const std::string record = RecordBytes(RequestRecord);
  file.CheckedSeek(at);
  file.CheckedWrite(record.data(), record.size());
  // Bytes that stood after the mark would otherwise become lines after the record.
  const off_t end = at + static_cast<off_t>(record.size());
  if (end < size) file.CheckedTruncate(end);
  file.CheckedSync();
  file.CheckedClose();
}

}  // namespace

int OpenDataFileLocked(DosFile& file, std::string_view name) {
  kit::base::SetShareMode(false, false);
  int err = file.Open(name, Access::ReadWrite);
  kit::base::ResetShareMode();
  if (err != 0) return err;
  // A rewrite renames a new file over the name while it holds the lock; a lock
  // taken on the old file would guard bytes nobody reads again.
  if (!file.IsNamedBy(name)) {
    file.Close();
    return EAGAIN;
  }
  return 0;
}

void WriteSeedRecord() {
  DosFile file;
  kit::base::ResetShareMode();
  if (file.Open(DataFileName, Access::Write, true, true) != 0) return;
  Request seed;
  seed.Author = kSeedAuthor;
  seed.Subject = "QOR Wishboard v1.o";
  seed.Text[0] = "YezZ! now it's here! the qor wishboard!";
  seed.Text[1] = kSeedCredit;
  seed.Text[2] = "qor releases soon!!";
  const std::string bytes = RecordBytes(seed);
  file.CheckedWrite(bytes.data(), bytes.size());
  file.CheckedSync();
  file.CheckedClose();
}

void OpenForList() {
  kit::base::ResetShareMode();
  list.pos = list.len = 0;
  list.open_error = list.file.Open(DataFileName, Access::Read);
}

void ReadRequest() {
  list.ReadLine(RequestRecord.Author, Where::current());
  list.ReadLine(RequestRecord.Subject, Where::current());
  for (std::string& line : RequestRecord.Text) list.ReadLine(line, Where::current());
}

bool AtEnd() {
  int c = list.Peek(Where::current());
  return c < 0 || c == kCtrlZ;
}

void SaveRequest() {
  using kit::output::WriteLine;
  using kit::output::WriteText;
  using kit::serial::DelayMs;
  // The file must still open before the caller is shown anything.
  DosFile probe;
  kit::base::ResetShareMode();
  int err = probe.Open(DataFileName, Access::Read);
  kit::console::Local().WriteLine("");
  if (err != 0) kit::base::RaiseIoError(err, false);

  try {
    for (int i = 0; i < 8; ++i) WriteLine("");
    DelayMs(500);
    WriteText("@X05Saving to datafile..");
    for (int i = 0; i < 6; ++i) {
      DelayMs(500);
      WriteText(".");
    }
    WriteLine("");
  } catch (const kit::base::HaltRequest&) {
    // The caller hung up while watching the dots: the request is kept all the same.
    probe.Close();
    AppendRecord();
    throw;
  }
  probe.Close();
  AppendRecord();
}

}  // namespace door

// The request data file: the seed, appending a request, reading them back.
#include "door/request_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <source_location>

#include "door/texts.h"
#include "kit/base/files.h"
#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/base/ticks.h"
#include "kit/console/console.h"
#include "kit/output/output.h"
#include "kit/serial/waits.h"
#include "kit/session/session_log.h"

namespace door {

std::string DataFileName;
Request RequestRecord;

namespace {

// The session log's line for a request the caller added: its author and subject.
void LogRequestAdded(std::string_view author, std::string_view subject) {
  kit::session::LogEvent("request", "author \"" + std::string(author) + "\", subject \"" +
                                        std::string(subject) + "\"");
}

using kit::base::Access;
using kit::base::DosFile;
using Where = std::source_location;

constexpr char kCtrlZ = 26;
// Appending looks for an end-of-file mark in this many bytes at the end.
constexpr off_t kMarkWindow = 128;
// A kept request's file: only its owner may read it (it is a caller's text).
constexpr mode_t kKeptMode = 0600;

// The data file as the list reads it: buffered, lines ended by CR LF, CR or LF.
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

// Opens the data file for writing under its lock, waiting for another holder at
// most the lock bound in all: 0, or ETIMEDOUT or EINTR as the wait returns them;
// any other failure is a run-time error.
int OpenLocked(DosFile& file) {
  const uint64_t start = kit::base::MsOfDay();
  for (;;) {
    const uint64_t passed = kit::base::MsSince(start);
    const int left =
        passed >= kit::base::kLockWaitMs ? 0 : kit::base::kLockWaitMs - static_cast<int>(passed);
    int err = OpenDataFileLocked(file, DataFileName, left);
    // A sysop's rewrite put a new file in its place: open that one.
    if (err == EAGAIN) continue;
    if (err == 0 || err == ETIMEDOUT || err == EINTR) return err;
    kit::base::RaiseIoError(err, false);
  }
}

// The name of a kept request's file: the data file's, the infix, the time and the
// node; a number follows when that name is taken.
std::string KeptFileName(int attempt) {
  const kit::base::LocalTime t = kit::base::TheClock().Now();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%u", t.year, t.month, t.day, t.hour,
                t.minute, t.second, kit::base::BbsNodeNumber());
  std::string name = kit::base::ResolveName(DataFileName) + std::string(kKeptInfix) + stamp;
  if (attempt > 0) name += "-" + std::to_string(attempt + 1);
  return name;
}

// Keeps RequestRecord in a file of its own beside the data file, for the sysop
// (qorreq-admin check names it, merge adds it): the data file's lock was held past
// the bound, or the BBS ended the door during the wait. The caller is told in one
// line unless the door is ending; a file that cannot even be made is the run-time
// error of its create.
void KeepRecord(int why) {
  const std::string bytes = RecordBytes(RequestRecord);
  std::string name;
  int err = EEXIST;
  for (int attempt = 0; err == EEXIST && attempt < 100; ++attempt) {
    name = KeptFileName(attempt);
    err = kit::base::CreateNewFile(name, bytes, kKeptMode);
  }
  if (err != 0) kit::base::RaiseIoError(err, true);
  kit::session::LogEvent("request kept", "author \"" + RequestRecord.Author + "\", subject \"" +
                                             RequestRecord.Subject + "\", in " + name);
  if (why == EINTR) {
    kit::serial::CheckSignals();
    return;
  }
  kit::output::WriteLine(std::string(kKeptForSysop));
}

// Puts the file back as it was before a failed append: cut to where the record
// went, then the bytes that stood there (the end-of-file mark and what followed).
// Quiet, as the failure that led here is the one the caller is told about.
void RestoreTail(DosFile& file, off_t at, const char* tail, size_t tail_len) {
  try {
    file.CheckedTruncate(at);
    file.CheckedSeek(at);
    file.CheckedWrite(tail, tail_len);
    file.CheckedSync();
  } catch (const kit::base::RunError&) {
  }
}

// Appends RequestRecord under the lock: the record goes over an end-of-file mark
// near the end, in one write, and reaches the disk before the lock is let go, so
// appends from several nodes never mix. What stood from the mark on is cut first:
// the mark hid it from every reader, so at no moment is anything but whole records
// visible, and a kill between the two steps leaves the old records alone. A write
// that fails part-way (a full disk, a file-size limit) puts the file back exactly
// as it was before the run-time error goes to the caller.
void AppendRecord() {
  DosFile file;
  if (int err = OpenLocked(file); err != 0) {
    KeepRecord(err);
    return;
  }
  const off_t size = file.CheckedSize();
  off_t at = size;
  // The window, and one byte before it to see whether the last line has its end.
  char last[kMarkWindow + 1];
  const off_t from = size > kMarkWindow + 1 ? size - kMarkWindow - 1 : 0;
  const size_t got = static_cast<size_t>(size - from);
  if (got > 0) {
    file.CheckedSeek(from);
    file.CheckedReadExact(last, got);
    const size_t window = static_cast<size_t>(size < kMarkWindow ? size : kMarkWindow);
    const char* start = last + (got - window);
    if (const void* mark = std::memchr(start, kCtrlZ, window)) {
      at = from + (static_cast<const char*>(mark) - last);
    }
  }
  const char* tail = last + (at - from);
  const size_t tail_len = static_cast<size_t>(size - at);
  std::string record;
  // A last line without its end (a hand edit, a torn tail) keeps its own line.
  if (at > 0) {
    const char before = last[at - from - 1];
    if (before != '\r' && before != '\n') record = "\r\n";
  }
  record += RecordBytes(RequestRecord);
  if (tail_len > 0) file.CheckedTruncate(at);
  try {
    file.CheckedSeek(at);
    file.CheckedWrite(record.data(), record.size());
    file.CheckedSync();
  } catch (const kit::base::RunError&) {
    RestoreTail(file, at, tail, tail_len);
    throw;
  }
  file.CheckedClose();
  LogRequestAdded(RequestRecord.Author, RequestRecord.Subject);
}

}  // namespace

int OpenDataFileLocked(DosFile& file, std::string_view name, int wait_ms) {
  kit::base::ResetShareMode();
  int err = file.Open(name, Access::ReadWrite);
  if (err != 0) return err;
  err = kit::base::WaitForLock(file.fd(), F_WRLCK, wait_ms);
  if (err != 0) {
    file.Close();
    return err;
  }
  // A rewrite renames a new file over the name while it holds the lock; a lock
  // taken on the old file would guard bytes nobody reads again.
  if (!file.IsNamedBy(name)) {
    file.Close();
    return EAGAIN;
  }
  return 0;
}

int WriteSeedRecord() {
  DosFile file;
  kit::base::ResetShareMode();
  if (int err = file.Open(DataFileName, Access::Write, true, true); err != 0) return err;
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
  return 0;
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

void CheckWritable() {
  DosFile probe;
  kit::base::ResetShareMode();
  int err = probe.Open(DataFileName, Access::ReadWrite);
  if (err == 0) return;
  kit::console::Local().WriteLine("");
  kit::base::RaiseIoError(err, false);
}

void StoreRequest() { AppendRecord(); }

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
    StoreRequest();
    throw;
  }
  probe.Close();
  StoreRequest();
}

}  // namespace door

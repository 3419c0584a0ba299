// The request data file: seven CR LF lines per request, oldest first, no header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kit/output/output.h"

namespace kit::base {
class DosFile;
}

namespace door {

struct Request {
  std::string Author;   // RequestAuthor
  std::string Subject;  // RequestSubject
  std::string Text[5];  // RequestText lines 1 to 5
};

// "QOR!REQ.DAT" once the board runs; a bare name, so the file is in the current
// directory.
extern std::string DataFileName;
// The one request in memory, shared by the list and the add form.
extern Request RequestRecord;

// Creates (or empties) the data file and writes the seed request. A file that
// cannot be created is left for the caller's existence check to report; returns
// the errno of its open then, else 0.
int WriteSeedRecord();

// Opens the data file for reading from the start; a failed open is reported by
// the first ReadRequest.
void OpenForList();
// Reads the next seven lines into RequestRecord; lines past the end are empty.
void ReadRequest();
// True when no more data follows (the end of the file or a Ctrl-Z).
bool AtEnd();

// The run-time error report, before the caller types anything, when the data file
// cannot be opened for writing (read-only, unreadable, gone).
void CheckWritable();

// Appends RequestRecord with the saving display for the caller.
void SaveRequest();
// Appends RequestRecord without the display, under the data file's lock, or keeps
// it for the sysop when the lock cannot be had (SaveRequest's last step).
void StoreRequest();

// The end-of-data mark of DOS text files.
constexpr char kDataEndMark = 26;
// The longest line the board keeps; the rest of a longer line is skipped.
constexpr size_t kMaxLineText = kit::output::kMaxText;

// How a line of the data file ended: CR LF, a CR alone, or the end of the data
// (the file's end or a Ctrl-Z, left in place) without a line end.
enum class LineEnd { CrLf, Cr, Lf, DataEnd };

// What reading one line found, beyond its text.
struct LineFacts {
  LineEnd end = LineEnd::DataEnd;
  size_t length = 0;  // characters on the line, before the cut at kMaxLineText
};

// Reads one line of the data file as the door reads it, from a source with
// int Peek() (the next byte, -1 at the end) and void Take(): the line is ended by
// CR LF, CR or LF alone (a file edited on Linux), stops before a Ctrl-Z or the end, and keeps its
// first kMaxLineText characters. The list and the sysop's tools both read through here.
template <class Source>
LineFacts ReadDataLine(Source& src, std::string& out) {
  LineFacts facts;
  out.clear();
  for (;;) {
    int c = src.Peek();
    if (c < 0 || c == kDataEndMark) return facts;
    src.Take();
    if (c == '\r') {
      facts.end = LineEnd::Cr;
      if (src.Peek() == '\n') {
        src.Take();
        facts.end = LineEnd::CrLf;
      }
      return facts;
    }
    if (c == '\n') {
      facts.end = LineEnd::Lf;
      return facts;
    }
    ++facts.length;
    if (out.size() < kMaxLineText) out += static_cast<char>(c);
  }
}

// The data file's bytes held in memory as a source for ReadDataLine.
struct BytesSource {
  std::string_view bytes;
  size_t pos = 0;
  int Peek() const { return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos]) : -1; }
  void Take() { ++pos; }
};

// Opens the data file name for reading and writing under the lock every append
// takes, waiting at most wait_ms for another holder (kit::base::WaitForLock).
// Returns 0; EAGAIN when the name was replaced (a sysop's rewrite) between the open
// and the lock, so the caller opens again; ETIMEDOUT or EINTR as the wait returns
// them; or the errno of the open.
int OpenDataFileLocked(kit::base::DosFile& file, std::string_view name, int wait_ms);

// The prefix of the files that keep requests the data file could not take, beside
// it: its name and ".kept-"; the door adds the time and the node
// (QOR!REQ.DAT.kept-20261231-204500-3).
constexpr std::string_view kKeptInfix = ".kept-";

}  // namespace door

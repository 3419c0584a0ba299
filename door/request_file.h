// The request data file: seven CR LF lines per request, oldest first, no header.
#pragma once

#include <string>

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
// cannot be created is left for the caller's existence check to report.
void WriteSeedRecord();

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

}  // namespace door

// The request data file as the sysop's tools see it: every record with its bytes,
// and what a check finds in the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "door/request_file.h"

namespace tools {

// Lines in one request record.
constexpr int kRecordLines = 7;

// One request as the door reads it, with where its bytes lie in the file.
struct StoredRequest {
  door::Request fields;
  size_t begin = 0, end = 0;  // its bytes, line ends included
  int whole_lines = 0;        // lines ended by CR LF or CR; seven in a whole record
  bool Torn() const { return whole_lines < kRecordLines; }
};

// The data file read record by record, as far as the door reads it (the file's
// end or a Ctrl-Z end mark).
struct DataFileScan {
  std::vector<StoredRequest> requests;
  size_t data_end = 0;    // where the data stops: the mark's offset, or the size
  bool mark = false;      // a Ctrl-Z stands at data_end
  size_t after_mark = 0;  // bytes after the mark, which the door never reads
  // What is not as the door writes it, one sentence each, by line number.
  std::vector<std::string> notes;

  // The last record, when the data ends inside it.
  const StoredRequest* TornTail() const {
    return !requests.empty() && requests.back().Torn() ? &requests.back() : nullptr;
  }
};

// Reads the file's bytes the way the door's list does, noting every line that
// is not the door's own CR LF line and bytes after an end mark.
DataFileScan ScanDataFile(std::string_view bytes);

// The bytes with the records numbered in drop (1-based, each at most once) cut out;
// every other byte, the end mark and what follows it included, stays as it was.
std::string CutRecords(std::string_view bytes, const DataFileScan& scan,
                       const std::vector<size_t>& drop);

}  // namespace tools

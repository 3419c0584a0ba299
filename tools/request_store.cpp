// The request data file as the sysop's tools see it: records with their bytes.
#include "tools/request_store.h"

#include <algorithm>

namespace tools {

namespace {

// A note about one line, for the check's report.
std::string LineNote(size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

// Records lie back to back: each begins where the previous one ended, so only the last can have
// fewer than seven lines.
DataFileScan ScanDataFile(std::string_view bytes) {
  DataFileScan scan;
  door::BytesSource src{bytes};
  auto at_end = [&src] { return src.Peek() < 0 || src.Peek() == door::kDataEndMark; };
  size_t line = 0;
  std::string* fields[kRecordLines];
  while (!at_end()) {
    StoredRequest r;
    r.begin = src.pos;
    // The pointers are aimed afresh for each record, because r is a new object on every pass.
    fields[0] = &r.fields.Author;
    fields[1] = &r.fields.Subject;
    for (int i = 0; i < 5; ++i) fields[2 + i] = &r.fields.Text[i];
    for (std::string* field : fields) {
      // Data that stops exactly between two lines leaves a short record here, with no note about a
      // missing line end.
      if (at_end()) break;
      const door::LineFacts facts = door::ReadDataLine(src, *field);
      ++line;
      // The unfinished line keeps its text and its number but does not add to whole_lines, so a
      // record cut inside its seventh line still counts as torn, with 6 of 7.
      if (facts.end == door::LineEnd::DataEnd) {
        scan.notes.push_back(LineNote(line, "has no line end (the data stops inside it)"));
        break;
      }
      ++r.whole_lines;
      if (facts.end == door::LineEnd::Cr) {
        scan.notes.push_back(LineNote(line, "ends in CR without LF"));
      }
      if (facts.end == door::LineEnd::Lf) {
        scan.notes.push_back(LineNote(line, "ends in LF without CR"));
      }
      if (facts.length > door::kMaxLineText) {
        scan.notes.push_back(LineNote(line, std::to_string(facts.length) +
                                                " characters long; the board shows the first " +
                                                std::to_string(door::kMaxLineText)));
      }
    }
    r.end = src.pos;
    scan.requests.push_back(std::move(r));
  }
  scan.data_end = src.pos;
  // The loop stops early only at the mark, so a byte left at pos is the mark itself. With 100
  // bytes and the mark at 90, after_mark is 100 - 90 - 1 = 9.
  if (src.pos < bytes.size()) {
    scan.mark = true;
    scan.after_mark = bytes.size() - src.pos - 1;
    if (scan.after_mark > 0) {
      scan.notes.push_back("the end mark at byte " + std::to_string(src.pos) + " is followed by " +
                           std::to_string(scan.after_mark) + " bytes the board never reads");
    }
  }
  if (const StoredRequest* torn = scan.TornTail()) {
    scan.notes.push_back("request " + std::to_string(scan.requests.size()) +
                         " is torn: " + std::to_string(torn->whole_lines) + " of 7 lines, " +
                         std::to_string(torn->end - torn->begin) + " bytes from byte " +
                         std::to_string(torn->begin));
  }
  return scan;
}

std::string CutRecords(std::string_view bytes, const DataFileScan& scan,
                       const std::vector<size_t>& drop) {
  std::string out;
  out.reserve(bytes.size());
  size_t from = 0;
  // Walks the records in file order, so drop may be in any order, and numbers beyond the last
  // record have no effect. The scan must come from these same bytes.
  for (size_t n = 1; n <= scan.requests.size(); ++n) {
    if (std::find(drop.begin(), drop.end(), n) == drop.end()) continue;
    const StoredRequest& r = scan.requests[n - 1];
    // Copies what was kept since the last cut, then skips the record. With records at 0-100,
    // 100-180 and 180-300, dropping 2 appends 0-100 and resumes at 180.
    out.append(bytes.substr(from, r.begin - from));
    from = r.end;
  }
  out.append(bytes.substr(from));
  return out;
}

}  // namespace tools

// qorreq-admin's scan of the request data file from arbitrary contents: the records
// it finds cover the data exactly and read as the door's list reads them, cutting
// some out keeps every other byte, and what list, show, check and export print of
// the file holds no control byte a caller could have put there.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "door/request_file.h"
#include "fuzz/harness.h"
#include "tools/request_admin.h"
#include "tools/request_store.h"

namespace {

// The seven fields of every request the scan found, in order.
std::vector<std::string> FieldsOf(const tools::DataFileScan& scan) {
  std::vector<std::string> fields;
  for (const tools::StoredRequest& r : scan.requests) {
    fields.push_back(r.fields.Author);
    fields.push_back(r.fields.Subject);
    for (const std::string& t : r.fields.Text) fields.push_back(t);
  }
  return fields;
}

// The records lie end to end from the start to the data's end; only the last may
// be torn; the end mark and what follows it are counted right.
void CheckCover(std::string_view bytes, const tools::DataFileScan& scan) {
  size_t at = 0;
  for (size_t i = 0; i < scan.requests.size(); ++i) {
    const tools::StoredRequest& r = scan.requests[i];
    if (r.begin != at || r.end <= r.begin) fuzz::Fail("the records do not lie end to end");
    if (r.whole_lines > tools::kRecordLines) fuzz::Fail("a record of more than seven lines");
    if (r.Torn() && i + 1 != scan.requests.size()) fuzz::Fail("a torn record before the last");
    at = r.end;
  }
  if (at != scan.data_end || scan.data_end > bytes.size()) fuzz::Fail("the data's end is wrong");
  const bool mark = scan.data_end < bytes.size();
  if (scan.mark != mark || (mark && bytes[scan.data_end] != door::kDataEndMark))
    fuzz::Fail("the end mark is wrong");
  if (mark && scan.after_mark != bytes.size() - scan.data_end - 1)
    fuzz::Fail("the bytes after the mark are miscounted");
  if ((scan.TornTail() != nullptr) != (!scan.requests.empty() && scan.requests.back().Torn()))
    fuzz::Fail("the torn tail is not the torn last record");
}

// Cutting records keeps every other byte: what is left scans to the records kept,
// when no line ends in a CR alone (which an LF after the cut would complete).
void CheckCut(std::string_view bytes, const tools::DataFileScan& scan, fuzz::Random& random) {
  std::vector<size_t> drop;
  std::vector<std::string> kept;
  std::string expected;
  size_t from = 0;
  for (size_t n = 1; n <= scan.requests.size(); ++n) {
    const tools::StoredRequest& r = scan.requests[n - 1];
    if (random.Below(3) == 0) {
      drop.push_back(n);
      expected.append(bytes.substr(from, r.begin - from));
      from = r.end;
    } else {
      kept.push_back(r.fields.Author);
    }
  }
  expected.append(bytes.substr(from));
  const std::string cut = tools::CutRecords(bytes, scan, drop);
  if (cut != expected) fuzz::Fail("a cut changed bytes outside the records cut");
  for (const std::string& note : scan.notes) {
    if (note.find("CR without LF") != std::string::npos) return;
  }
  const tools::DataFileScan after = tools::ScanDataFile(cut);
  if (after.requests.size() != kept.size()) fuzz::Fail("a cut changed how many requests are left");
  for (size_t i = 0; i < kept.size(); ++i) {
    if (after.requests[i].fields.Author != kept[i]) fuzz::Fail("a cut changed a request kept");
  }
}

// No control byte but the line end in what a command prints for the terminal.
void CheckPrinted(const std::vector<std::string>& args) {
  std::string out, err;
  tools::RunAdmin(args, out, err);
  for (unsigned char c : out) {
    if ((c < 0x20 && c != '\n') || c == 0x7F) fuzz::Fail("a control byte reaches the terminal");
  }
}

// The export's JSON keeps no raw control byte; a CSV field never starts a formula.
void CheckExports() {
  std::string out, err;
  tools::RunAdmin({"export", "--format=json"}, out, err);
  for (unsigned char c : out) {
    if (c < 0x20 && c != '\n') fuzz::Fail("a raw control byte in the JSON export");
  }
  out.clear();
  tools::RunAdmin({"export", "--format=csv"}, out, err);
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    const bool field_start = out[i] == '"' && (i == 0 || out[i - 1] == ',');
    if (field_start && std::string_view("=+-@\t\r").find(out[i + 1]) != std::string_view::npos)
      fuzz::Fail("a CSV field that a spreadsheet runs as a formula");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterWorkDir();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const tools::DataFileScan scan = tools::ScanDataFile(bytes);
  CheckCover(bytes, scan);
  fuzz::Random random(bytes);
  CheckCut(bytes, scan, random);

  FILE* f = std::fopen("QOR!REQ.DAT", "wb");
  if (f == nullptr) fuzz::Fail("cannot write the data file");
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  {
    fuzz::Kit kit;
    door::DataFileName = "QOR!REQ.DAT";
    std::vector<std::string> listed;
    if (kit.fixture.Run([&] { listed = fuzz::ListAsTheDoorReadsIt(); }) != 0)
      fuzz::Fail("the door's list failed");
    if (listed != FieldsOf(scan)) fuzz::Fail("the scan reads otherwise than the door's list");
  }
  CheckPrinted({"list"});
  if (!scan.requests.empty())
    CheckPrinted({"show", std::to_string(1 + random.Below(scan.requests.size()))});
  CheckPrinted({"check"});
  CheckExports();
  return 0;
}

// The request data file from arbitrary contents: the list reads it without fault,
// every line it hands out is a line (no line end, no end-of-file mark, at most 255
// characters), and a request appended to it reads back whole after what was there.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/request_file.h"
#include "fuzz/harness.h"

namespace {

// Every line the list hands out, each checked to be one line within the limit.
std::vector<std::string> ReadAll() {
  std::vector<std::string> lines = fuzz::ListAsTheDoorReadsIt();
  for (const std::string& line : lines) {
    if (line.size() > 255) fuzz::Fail("a line longer than 255 characters");
    if (line.find_first_of("\r\n\x1A") != std::string::npos) fuzz::Fail("a line holds its end");
  }
  return lines;
}

// True when after is before with up to six padding lines taken off its end, then
// the record's seven lines and as many padding lines again.
bool AppendedWhole(const std::vector<std::string>& before, const std::vector<std::string>& after,
                   const std::vector<std::string>& record) {
  for (size_t pad = 0; pad < 7 && pad <= before.size(); ++pad) {
    bool ok = after.size() == before.size() + 7;
    for (size_t i = 0; ok && i < pad; ++i) ok = before[before.size() - 1 - i].empty();
    for (size_t i = 0; ok && i < before.size() - pad; ++i) ok = after[i] == before[i];
    for (size_t i = 0; ok && i < 7; ++i) ok = after[before.size() - pad + i] == record[i];
    for (size_t i = 0; ok && i < pad; ++i) ok = after[after.size() - 1 - i].empty();
    if (ok) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterWorkDir();
  fuzz::Kit kit;
  door::DataFileName = "QOR!REQ.DAT";
  FILE* f = std::fopen("QOR!REQ.DAT", "wb");
  if (f == nullptr) fuzz::Fail("cannot write the data file");
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::vector<std::string> before, after;
  const std::vector<std::string> record = {"fuzz", "a subject", "one", "", "three", "", "five"};
  int code = kit.fixture.Run([&] {
    before = ReadAll();
    door::RequestRecord = {};
    door::RequestRecord.Author = record[0];
    door::RequestRecord.Subject = record[1];
    for (int i = 0; i < 5; ++i) door::RequestRecord.Text[i] = record[2 + i];
    door::SaveRequest();
    after = ReadAll();
  });
  if (code != 0) fuzz::Fail("reading or appending failed");
  // A mark before the last 128 bytes hides everything after it, the new request too.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t first_mark = bytes.find('\x1A');
  const bool hidden = first_mark != std::string_view::npos && size - first_mark > 128;
  if (hidden ? after != before : !AppendedWhole(before, after, record)) {
    fuzz::Fail("the appended request does not read back whole after the old ones");
  }
  return 0;
}

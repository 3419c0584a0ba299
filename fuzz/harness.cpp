// The shared pieces of the fuzz targets.
#include "fuzz/harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "door/request_file.h"
#include "kit/base/session_info.h"

namespace fuzz {

// A local session with nothing that waits on its own: no time limit, no sysop keys.
Kit::Kit() {
  using kit::base::Session;
  Session.LocalMode = true;
  Session.CarrierCheck = false;
  Session.TimeLimitOn = false;
  Session.NoSysopKeys = true;
}

// The rest of the current piece, or of a new one, as far as buf takes it.
long PieceLine::Read(uint8_t* buf, unsigned long n) {
  if (Drained()) return 0;
  if (piece_left_ == 0) piece_left_ = std::min(input_.size() - pos_, 1 + random_.Below(max_piece_));
  size_t k = std::min<size_t>(n, piece_left_);
  std::memcpy(buf, input_.data() + pos_, k);
  pos_ += k;
  piece_left_ -= k;
  return static_cast<long>(k);
}

// Takes at most accept bytes of every write.
long PieceLine::Write(const uint8_t* buf, unsigned long n) {
  size_t k = std::min<size_t>(n, accept_);
  written.append(reinterpret_cast<const char*>(buf), k);
  return static_cast<long>(k);
}

void EnterWorkDir() {
  static const bool done = [] {
    char name[] = "/tmp/qor-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr || chdir(name) != 0) Fail("no temporary directory");
    return true;
  }();
  (void)done;
}

std::vector<std::string> ListAsTheDoorReadsIt() {
  std::vector<std::string> lines;
  door::OpenForList();
  for (int requests = 0; !door::AtEnd(); ++requests) {
    if (requests > 100000) fuzz::Fail("the list never ends");
    door::ReadRequest();
    const door::Request& r = door::RequestRecord;
    lines.push_back(r.Author);
    lines.push_back(r.Subject);
    for (const std::string& t : r.Text) lines.push_back(t);
  }
  return lines;
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

}  // namespace fuzz

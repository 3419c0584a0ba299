// The shared pieces of the fuzz targets.
#include "fuzz/harness.h"

#include <cstdio>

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

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

}  // namespace fuzz

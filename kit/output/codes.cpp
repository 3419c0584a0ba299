#include "kit/output/codes.h"

#include "kit/session/records.h"

namespace kit::output {

// Pipe codes and @X codes are expanded here.
void ExpandPipeCodes(Text&) {}
void ExpandAtCodes(Text&) {}

Text BoardColor(int n) {
  using namespace kit::session;
  return BoardConfig.Str(bc::kBoardColors[n - 1], bc::kColorRoom);
}

}  // namespace kit::output

// The local screen's ANSI emulator: no input may crash it, and the final screen is
// the same whether the bytes come whole, split at random points, or one by one.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "kit/console/console.h"
#include "kit/console/screen.h"
#include "kit/output/local_screen.h"

namespace {

using kit::console::TextScreen;

// Everything of the screen a viewer could tell apart.
struct Snapshot {
  std::vector<uint8_t> cells;
  int col, row, top, bottom;
  uint8_t attr;
  char cursor;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take() {
  const TextScreen& s = kit::console::Screen();
  Snapshot snap;
  snap.cells.reserve(TextScreen::kCols * TextScreen::kRows * 2);
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    for (int c = 1; c <= TextScreen::kCols; ++c) {
      snap.cells.push_back(s.At(c, r).ch);
      snap.cells.push_back(s.At(c, r).attr);
    }
  }
  snap.col = s.Col();
  snap.row = s.Row();
  snap.top = s.WindowTop();
  snap.bottom = s.WindowBottom();
  snap.attr = s.attr;
  snap.cursor = s.cursor_shape;
  return snap;
}

// Back to the start: a blank screen and an emulator in its first state.
void Restart() {
  kit::console::Screen().Reset();
  kit::console::Screen().attr = 7;
  kit::console::Screen().cursor_shape = 'U';
  kit::output::ResetEmulator();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Kit kit;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Restart();
  kit::output::LocalWrite(text);
  const Snapshot whole = Take();

  Restart();
  fuzz::Random random(text);
  for (size_t at = 0; at < size;) {
    size_t n = 1 + random.Below(size - at < 64 ? size - at : 64);
    kit::output::LocalWrite(text.substr(at, n));
    at += n;
  }
  if (!(Take() == whole)) fuzz::Fail("split at random points differs from whole");

  Restart();
  for (size_t i = 0; i < size; ++i) kit::output::EmulateChar(data[i]);
  if (!(Take() == whole)) fuzz::Fail("byte by byte differs from whole");
  return 0;
}

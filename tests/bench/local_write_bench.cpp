// The local echo against libvterm's screen layer on the same ANSI-art stream, in
// texts of at most 255 characters as the output path hands them over. The stream
// keeps to what both terminals do alike, and before timing anything their screens
// are compared cell by cell along the way and at the end: a ratio over a stream
// the two read differently would compare unlike work. The ratio is printed last.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "kit/console/screen.h"
#include "kit/output/local_screen.h"

#include <vterm.h>

namespace {

// About 4 MB of ANSI art: glyph runs (a quarter of them code page 437 blocks and
// lines), a colour every few characters, cursor moves, the odd erase, CR LF.
//
// Left out, where ANSI.SYS and libvterm part ways: CSI s and u (libvterm may take
// CSI s as a margin setting), column 80 (ANSI.SYS wraps on writing it, libvterm
// only at the next glyph), moves that would leave the screen (ANSI.SYS ignores
// them, libvterm clamps), CSI 2J without a home (libvterm leaves the cursor), CSI K
// without its 0 (the local echo then clears the whole row), a line feed with a
// background colour (the row scrolled in differs), SGR 4 (bold to the local echo)
// and 7, and bytes 0x7F to 0x9F (C1 controls to libvterm).
const std::string& ArtStream() {
  static const std::string stream = [] {
    std::mt19937 rng(1996);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto csi = [](int n, char f) { return "\x1b[" + std::to_string(n) + f; };
    static const char* kColours[] = {"\x1b[0;37m", "\x1b[1;34m", "\x1b[0;1;33;44m", "\x1b[31m",
                                     "\x1b[46m",   "\x1b[0m",    "\x1b[1;5;32;40m"};
    constexpr int kLastCol = 79, kRows = 25;
    std::string s;
    s.reserve(4u << 20);
    int col = 1, row = 1;
    auto new_line = [&] {
      s += "\x1b[0m\r\n";
      col = 1;
      if (row < kRows) ++row;
    };
    while (s.size() < (4u << 20)) {
      int run = 2 + pick(7);
      if (col + run - 1 > kLastCol) new_line();
      for (int i = 0; i < run; ++i) {
        s += static_cast<char>(pick(4) == 0 ? 0xB0 + pick(48) : 0x20 + pick(95));
      }
      col += run;
      s += kColours[pick(7)];
      int what = pick(40);
      if (what == 0) {
        row = 1 + pick(kRows);
        col = 1 + pick(70);
        s += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
      } else if (what == 1 && col + 12 <= kLastCol) {
        // Forward, two blocks, back to where it was.
        int n = 1 + pick(10);
        s += csi(n, 'C') + "\xDB\xDB" + csi(n + 2, 'D');
      } else if (what == 2 && row > 2) {
        s += "\x1b[2A";
        row -= 2;
      } else if (what == 3 && row + 3 <= kRows) {
        s += csi(3, 'B');
        row += 3;
      } else if (what == 4) {
        s += "\x1b[0K";
      } else if (what == 5 && pick(50) == 0) {
        s += "\x1b[2J\x1b[H";
        col = row = 1;
      }
      if (col > 70) new_line();
    }
    return s;
  }();
  return stream;
}

constexpr size_t kText = 255;

// The whole stream through the local echo, in output-path texts.
void FeedLocal(const std::string& art) {
  std::string_view rest(art);
  while (!rest.empty()) {
    size_t n = rest.size() < kText ? rest.size() : kText;
    kit::output::LocalWrite(rest.substr(0, n));
    rest.remove_prefix(n);
  }
}

void BM_LocalWrite(benchmark::State& state) {
  const std::string& art = ArtStream();
  kit::console::Screen().Reset();
  kit::output::ResetEmulator();
  for (auto _ : state) {
    FeedLocal(art);
    benchmark::DoNotOptimize(kit::console::Screen().At(1, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * art.size()));
}
BENCHMARK(BM_LocalWrite)->Unit(benchmark::kMillisecond);

VTerm* NewVterm() {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  vterm_screen_reset(vterm_obtain_screen(vt), 1);
  return vt;
}

void FeedVterm(VTerm* vt, const std::string& art) {
  std::string_view rest(art);
  while (!rest.empty()) {
    size_t n = rest.size() < kText ? rest.size() : kText;
    vterm_input_write(vt, rest.data(), n);
    rest.remove_prefix(n);
  }
}

void BM_Libvterm(benchmark::State& state) {
  const std::string& art = ArtStream();
  VTerm* vt = NewVterm();
  VTermScreen* screen = vterm_obtain_screen(vt);
  for (auto _ : state) {
    FeedVterm(vt, art);
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
    benchmark::DoNotOptimize(cell);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * art.size()));
  vterm_free(vt);
}
BENCHMARK(BM_Libvterm)->Unit(benchmark::kMillisecond);

// A libvterm cell as the local screen would hold it. Without UTF-8, libvterm reads
// bytes from 0xA0 through its default G1 set, US-ASCII, so such a byte shows as
// itself less 0x80: the comparison allows for exactly that. Colours are the PC
// attribute: ANSI colour number to PC colour, bold as the bright foreground.
kit::console::Cell FromVterm(const VTermScreenCell& c) {
  static constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  auto colour = [](const VTermColor& col, int dflt) {
    if (VTERM_COLOR_IS_INDEXED(&col) && col.indexed.idx < 8) return kPcColour[col.indexed.idx];
    return static_cast<uint8_t>(VTERM_COLOR_IS_INDEXED(&col) ? 0xFF : dflt);
  };
  uint8_t fg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg) ? 7 : colour(c.fg, 0xFF);
  uint8_t bg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg) ? 0 : colour(c.bg, 0xFF);
  kit::console::Cell cell;
  cell.ch = c.chars[0] == 0 ? ' ' : static_cast<uint8_t>(c.chars[0] > 0xFF ? '?' : c.chars[0]);
  cell.attr = static_cast<uint8_t>((fg & 0x0F) | (c.attrs.bold ? 0x08 : 0) | ((bg & 0x07) << 4) |
                                   (c.attrs.blink ? 0x80 : 0));
  return cell;
}

uint8_t AsVtermShows(uint8_t ch) { return ch >= 0xA0 ? static_cast<uint8_t>(ch - 0x80) : ch; }

// Cells and cursor of the local screen that libvterm shows otherwise, each printed
// with the stream offset (the first 20 of them); returns how many.
int Differences(VTerm* vt, size_t offset) {
  VTermScreen* screen = vterm_obtain_screen(vt);
  int differences = 0;
  auto note = [&](const char* what, int a, int b, int c, int d) {
    if (++differences <= 20) {
      std::fprintf(stderr, "  after byte %zu, %s: local %02X/%02X, libvterm %02X/%02X\n", offset,
                   what, a, b, c, d);
    }
  };
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      VTermScreenCell vc{};
      vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1}, &vc);
      kit::console::Cell theirs = FromVterm(vc);
      kit::console::Cell ours = kit::console::Screen().At(col, row);
      if (AsVtermShows(ours.ch) != theirs.ch || ours.attr != theirs.attr) {
        std::string where = "row " + std::to_string(row) + " col " + std::to_string(col);
        note(where.c_str(), ours.ch, ours.attr, theirs.ch, theirs.attr);
      }
    }
  }
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
  const kit::console::TextScreen& s = kit::console::Screen();
  if (cursor.row + 1 != s.ScreenRow() || cursor.col + 1 != s.Col()) {
    note("cursor col/row", s.Col(), s.ScreenRow(), cursor.col + 1, cursor.row + 1);
  }
  return differences;
}

// Feeds the stream once to a fresh local screen and a fresh libvterm, text by
// text, and compares every cell and the cursor every 256 texts and at the end (so
// a difference that a later clear would hide is caught too); false when any.
bool ScreensAgree() {
  const std::string& art = ArtStream();
  kit::console::Screen().Reset();
  kit::output::ResetEmulator();
  VTerm* vt = NewVterm();
  int differences = 0;
  size_t texts = 0;
  for (size_t at = 0; at < art.size() && differences == 0; at += kText) {
    std::string_view text = std::string_view(art).substr(at, kText);
    kit::output::LocalWrite(text);
    vterm_input_write(vt, text.data(), text.size());
    if (++texts % 256 == 0 || at + kText >= art.size()) {
      differences = Differences(vt, at + text.size());
    }
  }
  vterm_free(vt);
  if (differences > 0) {
    std::fprintf(stderr,
                 "\n*** MISMATCH: the local screen and libvterm read the stream differently (%d "
                 "differences); their timings would not compare like with like ***\n\n",
                 differences);
  }
  return differences == 0;
}

// Console output as usual, and each benchmark's real time per iteration kept, as
// the mean over its repetitions, for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        Sum& s = sums_[r.run_name.function_name];
        s.time += r.GetAdjustedRealTime();
        ++s.runs;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    auto it = sums_.find(name);
    return it == sums_.end() ? 0 : it->second.time / it->second.runs;
  }

 private:
  struct Sum {
    double time = 0;
    int runs = 0;
  };
  std::map<std::string, Sum> sums_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!ScreensAgree()) return 1;
  std::printf("The local screen and libvterm agree cell for cell on the %zu-byte stream.\n",
              ArtStream().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double local = reporter.Time("BM_LocalWrite"), vterm = reporter.Time("BM_Libvterm");
  if (local > 0 && vterm > 0) {
    std::printf("LocalWrite / libvterm time: %.3f (libvterm takes %.2f times as long)\n",
                local / vterm, vterm / local);
  }
  benchmark::Shutdown();
  return 0;
}

// The local echo against libvterm's screen layer on the same ANSI-art stream, in
// texts of at most 255 characters as the output path hands them over.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>

#include "kit/console/screen.h"
#include "kit/output/local_screen.h"

#ifdef QOR_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

// About 4 MB of ANSI art: glyph runs, a colour every few characters, cursor moves,
// save and restore, CR LF. No byte from 0x80 to 0x9F (C1 controls to libvterm).
const std::string& ArtStream() {
  static const std::string stream = [] {
    std::mt19937 rng(1996);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const char* kColours[] = {"\x1b[0;37m", "\x1b[1;34m", "\x1b[0;1;33;44m", "\x1b[31m",
                                     "\x1b[46m",   "\x1b[0m",    "\x1b[1;5;32;40m"};
    std::string s;
    s.reserve(4u << 20);
    int col = 1;
    while (s.size() < (4u << 20)) {
      int run = 2 + pick(7);
      for (int i = 0; i < run; ++i) {
        int k = pick(4);
        s += static_cast<char>(k == 0 ? 0xB0 + pick(48) : 0x20 + pick(95));
      }
      col += run;
      s += kColours[pick(7)];
      int what = pick(40);
      if (what == 0) {
        s += "\x1b[" + std::to_string(1 + pick(25)) + ";" + std::to_string(1 + pick(80)) + "H";
      } else if (what == 1) {
        s += "\x1b[s\x1b[" + std::to_string(1 + pick(10)) + "C" + "\xDB\xDB\x1b[u";
      } else if (what == 2) {
        s += "\x1b[2A";
      }
      if (col > 70) {
        s += "\r\n";
        col = 1;
      }
    }
    return s;
  }();
  return stream;
}

constexpr size_t kText = 255;

void BM_LocalWrite(benchmark::State& state) {
  const std::string& art = ArtStream();
  kit::console::Screen().Reset();
  kit::output::ResetEmulator();
  for (auto _ : state) {
    std::string_view rest(art);
    while (!rest.empty()) {
      size_t n = rest.size() < kText ? rest.size() : kText;
      kit::output::LocalWrite(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    benchmark::DoNotOptimize(kit::console::Screen().At(1, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * art.size()));
}
BENCHMARK(BM_LocalWrite)->Unit(benchmark::kMillisecond);

#ifdef QOR_HAVE_VTERM
void BM_Libvterm(benchmark::State& state) {
  const std::string& art = ArtStream();
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    std::string_view rest(art);
    while (!rest.empty()) {
      size_t n = rest.size() < kText ? rest.size() : kText;
      vterm_input_write(vt, rest.data(), n);
      rest.remove_prefix(n);
    }
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
    benchmark::DoNotOptimize(cell);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * art.size()));
  vterm_free(vt);
}
BENCHMARK(BM_Libvterm)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();

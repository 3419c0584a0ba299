// The local PC text screen: 80 columns of character and attribute cells, the
// current attribute, the cursor and the text window, with the text writer's rules.
// The console's painter shows it; the ANSI emulator and the status bar write it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kit::console {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
};

// k glyphs (k <= 16) into the cells at to in attribute a, as one block: the cells
// past k are written back as they were. Needs 16 bytes at s and 16 cells at to.
inline void CopyBlock(Cell* to, const uint8_t* s, size_t k, uint8_t a) {
#if defined(__SSE2__)
  static_assert(sizeof(Cell) == 2);
  const __m128i glyphs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i attrs = _mm_set1_epi8(static_cast<char>(a));
  const __m128i count = _mm_set1_epi16(static_cast<int16_t>(k));
  const __m128i first = _mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), count);
  const __m128i second = _mm_cmplt_epi16(_mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15), count);
  auto* out = reinterpret_cast<__m128i*>(to);
  auto blend = [](__m128i take, __m128i fresh, __m128i old) {
    return _mm_or_si128(_mm_and_si128(take, fresh), _mm_andnot_si128(take, old));
  };
  _mm_storeu_si128(out, blend(first, _mm_unpacklo_epi8(glyphs, attrs), _mm_loadu_si128(out)));
  _mm_storeu_si128(out + 1,
                   blend(second, _mm_unpackhi_epi8(glyphs, attrs), _mm_loadu_si128(out + 1)));
#else
  for (size_t i = 0; i < k; ++i) to[i] = Cell{s[i], a};
#endif
}

class TextScreen {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;

  TextScreen();

  // The current attribute (`ScreenAttr`): PC layout, blink in bit 7.
  uint8_t attr = 7;

  // The cursor as the screen shows it: 'B' block, 'H' half block, 'U' underline,
  // 'N' hidden.
  char cursor_shape = 'U';

  // Text writer: one byte at the cursor. CR, LF, BS and BEL act; anything else is
  // drawn as its glyph and the cursor advances, wrapping and scrolling.
  void Put(uint8_t c);
  // Text writer for a run of bytes that holds none of CR, LF, BS and BEL: each is
  // drawn as its glyph, exactly as Put would, a row at a time. When readable
  // bytes may be read at s (at least n), short runs are copied as whole blocks.
  void PutRun(const uint8_t* s, size_t n) { PutRun(s, n, n); }
  void PutRun(const uint8_t* s, size_t n, size_t readable) {
    // Inline for the common short run that ends inside the cursor's row.
    if (n <= kRunBlock && readable >= kRunBlock && col_ + static_cast<int>(n) <= kCols) {
      CopyBlock(&At(col_, ScreenRow()), s, n, attr);
      MarkRow(ScreenRow());
      col_ += static_cast<int>(n);
      cursor_moved = true;
      return;
    }
    PutRows(s, n, readable);
  }
  // The block PutRun copies at once.
  static constexpr size_t kRunBlock = 16;
  // Clears the window in `attr`, cursor to 1,1.
  void ClearWindow();
  // Clears from the cursor to the end of its row in `attr`; the cursor stays.
  void ClearToEndOfRow();
  // Blanks columns from..to of window row `row` in `attr`; the cursor stays. A row
  // outside the window is skipped.
  void ClearSpan(int row, int from, int to);
  // Moves the cursor (window-relative, 1-based); outside the window it stays.
  void MoveTo(int col, int row);
  int Col() const { return col_; }
  int Row() const { return row_; }
  // The same at a screen position, inside the window or not (the status bar's rows).
  void PokeScreen(int col, int screen_row, uint8_t c, uint8_t a);

  // The text window as screen rows top..bottom (1-based); the cursor keeps its
  // place on the screen when the window moves. An impossible window is ignored.
  void SetWindow(int top, int bottom);
  int WindowTop() const { return top_; }
  int WindowBottom() const { return bottom_; }
  int WindowRows() const { return bottom_ - top_ + 1; }

  // Cells by screen position (1-based), for the painter, the status bar and tests.
  Cell& At(int col, int screen_row) { return cells_[Index(col, screen_row)]; }
  const Cell& At(int col, int screen_row) const { return cells_[Index(col, screen_row)]; }
  // The cursor's screen row.
  int ScreenRow() const { return top_ + row_ - 1; }

  // Rows changed since the painter last looked; bit r-1 for screen row r. Whoever
  // writes cells through At marks the row here.
  uint32_t dirty = ~0u;
  bool cursor_moved = true;
  // BELs the text writer met and the console has not sounded yet.
  int bells = 0;
  // Clears the whole screen to blanks in attribute 7 and resets the window.
  void Reset();

 private:
  void PutRows(const uint8_t* s, size_t n, size_t readable);
  void LineFeed();
  void ScrollUp();
  void MarkRow(int screen_row) { dirty |= 1u << (screen_row - 1); }
  static size_t Index(int col, int screen_row) {
    return static_cast<size_t>((screen_row - 1) * kCols + (col - 1));
  }
  // Screen row r's first cell.
  Cell* RowCells(int screen_row) { return &cells_[Index(1, screen_row)]; }

  // Row after row, then one block of slack that is never shown, so that a block
  // copied into the last row stays inside the array.
  std::array<Cell, kCols * kRows + kRunBlock> cells_{};
  int col_ = 1;
  int row_ = 1;
  int top_ = 1;
  int bottom_ = kRows;
};

// The one local screen of the process.
TextScreen& Screen();

}  // namespace kit::console

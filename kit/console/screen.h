// The local PC text screen: 80 columns of character and attribute cells, the
// current attribute, the cursor and the text window, with the text writer's rules.
// The console's painter shows it; the ANSI emulator and the status bar write it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kit::console {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
};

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
  // drawn as its glyph, exactly as Put would, a row at a time.
  void PutRun(const uint8_t* s, size_t n);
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
  Cell& At(int col, int screen_row) { return cells_[screen_row - 1][col - 1]; }
  const Cell& At(int col, int screen_row) const { return cells_[screen_row - 1][col - 1]; }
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
  void LineFeed();
  void ScrollUp();
  void MarkRow(int screen_row) { dirty |= 1u << (screen_row - 1); }

  std::array<std::array<Cell, kCols>, kRows> cells_{};
  int col_ = 1;
  int row_ = 1;
  int top_ = 1;
  int bottom_ = kRows;
};

// The one local screen of the process.
TextScreen& Screen();

}  // namespace kit::console

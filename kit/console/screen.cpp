// The local PC text screen model and its text writer.
#include "kit/console/screen.h"

#include <algorithm>

namespace kit::console {

TextScreen::TextScreen() { Reset(); }

// The process's one screen, made on first use.
TextScreen& Screen() {
  static TextScreen screen;
  return screen;
}

// Blank screen in light grey on black, the whole screen as the window.
void TextScreen::Reset() {
  cells_.fill(Cell{' ', 7});
  attr = 7;
  cursor_shape = 'U';
  top_ = 1;
  bottom_ = kRows;
  col_ = row_ = 1;
  bells = 0;
  dirty = ~0u;
  cursor_moved = true;
}

// One byte through the text writer, as the PC's teletype output treats it.
void TextScreen::Put(uint8_t c) {
  switch (c) {
    case '\r':
      col_ = 1;
      break;
    case '\n':
      LineFeed();
      break;
    case 8:
      if (col_ > 1) --col_;
      break;
    case 7:
      ++bells;  // the console sounds it: the model only keeps the count
      break;
    default: {
      Cell& cell = At(col_, ScreenRow());
      cell.ch = c;
      cell.attr = attr;
      MarkRow(ScreenRow());
      if (++col_ > kCols) {
        col_ = 1;
        LineFeed();
      }
    }
  }
  cursor_moved = true;
}

// Glyphs only: fills the rest of the cursor's row in one go, then wraps. A short
// run goes as one block when its bytes may be read that far.
void TextScreen::PutRows(const uint8_t* s, size_t n, size_t readable) {
  while (n > 0) {
    size_t room = static_cast<size_t>(kCols - col_ + 1);
    size_t k = n < room ? n : room;
    Cell* cell = &At(col_, ScreenRow());
    if (k <= kRunBlock && readable >= kRunBlock) {
      CopyBlock(cell, s, k, attr);
    } else {
      for (size_t i = 0; i < k; ++i) cell[i] = Cell{s[i], attr};
    }
    MarkRow(ScreenRow());
    s += k;
    n -= k;
    readable -= k;
    col_ += static_cast<int>(k);
    if (col_ > kCols) {
      col_ = 1;
      LineFeed();
    }
  }
  cursor_moved = true;
}

// One row down, or the window scrolls at its last row.
void TextScreen::LineFeed() {
  if (row_ < WindowRows()) {
    ++row_;
  } else {
    ScrollUp();
  }
}

// The window moves up one row; the new last row is blank in the current attribute.
void TextScreen::ScrollUp() {
  std::copy(RowCells(top_ + 1), RowCells(bottom_) + kCols, RowCells(top_));
  std::fill_n(RowCells(bottom_), kCols, Cell{' ', attr});
  for (int r = top_; r <= bottom_; ++r) MarkRow(r);
}

// Every row of the window blank in the current attribute, the cursor home.
void TextScreen::ClearWindow() {
  for (int r = top_; r <= bottom_; ++r) {
    std::fill_n(RowCells(r), kCols, Cell{' ', attr});
    MarkRow(r);
  }
  col_ = row_ = 1;
  cursor_moved = true;
}

void TextScreen::ClearToEndOfRow() { ClearSpan(row_, col_, kCols); }

// Blanks part of a window row, clipped to the 80 columns.
void TextScreen::ClearSpan(int row, int from, int to) {
  if (row < 1 || row > WindowRows()) return;
  from = std::max(from, 1);
  to = std::min(to, kCols);
  Cell* cells = RowCells(top_ + row - 1);
  for (int c = from; c <= to; ++c) cells[c - 1] = Cell{' ', attr};
  MarkRow(top_ + row - 1);
}

// A place outside the window leaves the cursor where it is.
void TextScreen::MoveTo(int col, int row) {
  if (col < 1 || col > kCols || row < 1 || row > WindowRows()) return;
  col_ = col;
  row_ = row;
  cursor_moved = true;
}

// One cell by window position; outside the window nothing happens.
// One cell by screen position; off the screen nothing happens.
void TextScreen::PokeScreen(int col, int screen_row, uint8_t c, uint8_t a) {
  if (col < 1 || col > kCols || screen_row < 1 || screen_row > kRows) return;
  At(col, screen_row) = Cell{c, a};
  MarkRow(screen_row);
}

// The window moves; the cursor keeps its screen row, within the new window.
void TextScreen::SetWindow(int top, int bottom) {
  if (top < 1 || bottom > kRows || top > bottom) return;
  int screen_row = ScreenRow();
  top_ = top;
  bottom_ = bottom;
  row_ = std::clamp(screen_row - top_ + 1, 1, WindowRows());
  cursor_moved = true;
}

}  // namespace kit::console

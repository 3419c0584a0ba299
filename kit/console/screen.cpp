#include "kit/console/screen.h"

#include "kit/console/console.h"

namespace kit::console {

TextScreen::TextScreen() { Reset(); }

TextScreen& Screen() {
  static TextScreen screen;
  return screen;
}

void TextScreen::Reset() {
  for (auto& row : cells_) row.fill(Cell{' ', 7});
  attr = 7;
  top_ = 1;
  bottom_ = kRows;
  col_ = row_ = 1;
  dirty = ~0u;
  cursor_moved = true;
}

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
      Local().Tone(800, 100);  // the console's beep
      break;
    default: {
      Cell& cell = cells_[ScreenRow() - 1][col_ - 1];
      cell.ch = c;
      cell.attr = attr;
      dirty |= 1u << (ScreenRow() - 1);
      if (++col_ > kCols) {
        col_ = 1;
        LineFeed();
      }
    }
  }
  cursor_moved = true;
}

void TextScreen::LineFeed() {
  if (row_ < WindowRows()) {
    ++row_;
  } else {
    ScrollUp();
  }
}

void TextScreen::ScrollUp() {
  for (int r = top_; r < bottom_; ++r) cells_[r - 1] = cells_[r];
  cells_[bottom_ - 1].fill(Cell{' ', attr});
  for (int r = top_; r <= bottom_; ++r) dirty |= 1u << (r - 1);
}

void TextScreen::ClearWindow() {
  for (int r = top_; r <= bottom_; ++r) {
    cells_[r - 1].fill(Cell{' ', attr});
    dirty |= 1u << (r - 1);
  }
  col_ = row_ = 1;
  cursor_moved = true;
}

void TextScreen::ClearToEndOfRow() {
  auto& row = cells_[ScreenRow() - 1];
  for (int c = col_; c <= kCols; ++c) row[c - 1] = Cell{' ', attr};
  dirty |= 1u << (ScreenRow() - 1);
}

void TextScreen::MoveTo(int col, int row) {
  if (col < 1 || col > kCols || row < 1 || row > WindowRows()) return;
  col_ = col;
  row_ = row;
  cursor_moved = true;
}

void TextScreen::PokeWindow(int col, int row, uint8_t c, uint8_t a) {
  if (col < 1 || col > kCols || row < 1 || row > WindowRows()) return;
  cells_[top_ + row - 2][col - 1] = Cell{c, a};
  dirty |= 1u << (top_ + row - 2);
}

void TextScreen::SetWindow(int top, int bottom) {
  int screen_row = ScreenRow();
  top_ = top;
  bottom_ = bottom;
  row_ = screen_row - top_ + 1;
  if (row_ < 1) row_ = 1;
  if (row_ > WindowRows()) row_ = WindowRows();
  cursor_moved = true;
}

}  // namespace kit::console

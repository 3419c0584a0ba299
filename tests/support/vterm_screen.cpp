/*
 * Turns code-page-437 bytes into UTF-8, lets libvterm interpret them, and reads its cells back as
 * code page 437 for tests to compare. Feed and FeedTerminal write to the one vterm, and the
 * readers see whatever state the input so far has left. Callers count rows and columns from 1,
 * libvterm from 0.
 */
#include "tests/support/vterm_screen.h"

#include <vterm.h>

#include <unordered_map>

#include "kit/console/cp437.h"

namespace testing_support {

namespace {

// Unicode back to the code-page-437 byte that shows it.
char FromGlyph(uint32_t u) {
  static const std::unordered_map<uint32_t, char> table = [] {
    std::unordered_map<uint32_t, char> t;
    // Counting down lets the lowest byte win when several share a glyph. Bytes below 0x20 are left
    // out, so their glyphs read back as '?'.
    for (int b = 0xFF; b >= 0x20; --b) {
      t[kit::console::Cp437Glyph(static_cast<uint8_t>(b))] = static_cast<char>(b);
    }
    return t;
  }();
  if (u == 0) return ' ';
  auto it = table.find(u);
  return it == table.end() ? '?' : it->second;
}

constexpr std::string_view kClear = "\x1b[2J";

}  // namespace

VtermScreen::VtermScreen(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  // Feed hands over UTF-8, so this mode must be on before any input.
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::Feed(std::string_view cp437) {
  std::string utf8;
  for (char c : cp437) {
    utf8 += kit::console::Cp437ToUtf8(std::string_view(&c, 1));
    // BBS terminals home the cursor on a full clear, as ANSI.SYS does; libvterm
    // follows the VT100 and leaves it where it was.
    clear_match_ = c == kClear[clear_match_] ? clear_match_ + 1 : (c == kClear[0] ? 1 : 0);
    if (clear_match_ == kClear.size()) {
      utf8 += "\x1b[H";
      clear_match_ = 0;
    }
  }
  vterm_input_write(vt_, utf8.data(), utf8.size());
}

void VtermScreen::FeedTerminal(std::string_view utf8) {
  vterm_input_write(vt_, utf8.data(), utf8.size());
}

VtermScreen::Cell VtermScreen::At(int col, int row) const {
  Cell out;
  VTermScreenCell cell{};
  VTermPos pos{row - 1, col - 1};
  // A position off the screen yields the default blank cell.
  if (row < 1 || row > rows_ || col < 1 || col > cols_ ||
      !vterm_screen_get_cell(screen_, pos, &cell)) {
    return out;
  }
  out.ch = FromGlyph(cell.chars[0]);
  out.bold = cell.attrs.bold;
  if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
    out.fg = cell.fg.indexed.idx;
  }
  return out;
}

std::string VtermScreen::Text(int col, int row, int len) const {
  std::string s;
  for (int i = 0; i < len; ++i) s += At(col + i, row).ch;
  return s;
}

std::string VtermScreen::Row(int row) const {
  std::string s = Text(1, row, cols_);
  // On an all-blank row the search gives npos, and npos + 1 wraps to 0, so everything is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

int VtermScreen::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int VtermScreen::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

}  // namespace testing_support

// An independent terminal for the tests: libvterm, 80x25, fed the caller's bytes
// as a code-page-437 terminal shows them, read back cell by cell.
#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace testing_support {

class VtermScreen {
 public:
  explicit VtermScreen(int rows = 25, int cols = 80);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // The bytes the caller received, in code page 437, in any number of pieces.
  void Feed(std::string_view cp437);
  // What a program wrote to a UTF-8 terminal, passed on as it stands.
  void FeedTerminal(std::string_view utf8);

  // len cells of row from col (1-based) as code page 437; empty cells are blanks.
  std::string Text(int col, int row, int len) const;
  // A whole row without its trailing blanks.
  std::string Row(int row) const;

  struct Cell {
    char ch = ' ';  // code page 437
    int fg = -1;    // palette index 0-15, -1 for the default colour
    bool bold = false;
  };
  Cell At(int col, int row) const;

  int CursorCol() const;  // 1-based
  int CursorRow() const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  int rows_, cols_;
  size_t clear_match_ = 0;  // how much of ESC [2J the input has matched so far
};

}  // namespace testing_support

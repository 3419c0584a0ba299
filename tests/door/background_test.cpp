#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/vterm_screen.h"

namespace {

// The shipped background as the caller sees it: the fields stay free for the
// request, and the cursor ends where the list writes its ENTER prompt.
TEST(Background, LeavesTheFieldsFreeAndTheCursorAtThePrompt) {
  std::ifstream in(QOR_SOURCE_DIR "/door/QOR!REQ.ANS", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  size_t end = bytes.find('\x1A');
  ASSERT_NE(end, std::string::npos) << "ends with a Ctrl-Z";
  std::string text = bytes.substr(0, end);

  // Every line ends with CR LF, and the file fits one screen before a More prompt.
  int lines = 0;
  for (size_t at = 0; at < text.size(); ++lines) {
    size_t cr = text.find('\r', at);
    ASSERT_NE(cr, std::string::npos);
    ASSERT_EQ(text[cr + 1], '\n');
    at = cr + 2;
  }
  EXPECT_LT(lines, 24);

  testing_support::VtermScreen screen;
  screen.Feed("\x1b[2J" + text);
  EXPECT_EQ(screen.Text(16, 4, 23), std::string(23, ' '));
  EXPECT_EQ(screen.Text(51, 4, 26), std::string(26, ' '));
  for (int row = 8; row <= 12; ++row) EXPECT_EQ(screen.Text(4, row, 73), std::string(73, ' '));
  // Labels and frames around the fields.
  EXPECT_NE(screen.Text(1, 4, 15), std::string(15, ' '));
  EXPECT_NE(screen.Text(39, 4, 12), std::string(12, ' '));
  EXPECT_EQ(screen.At(3, 8).ch, '\xB3');
  EXPECT_EQ(screen.At(77, 12).ch, '\xB3');
  // Nothing reaches the last column, where a terminal would wrap.
  for (int row = 1; row <= lines; ++row) EXPECT_EQ(screen.At(80, row).ch, ' ') << row;
  EXPECT_EQ(screen.CursorRow(), lines + 1);
  EXPECT_EQ(screen.CursorCol(), 1);
  EXPECT_EQ(screen.Row(lines + 1), "");
}

}  // namespace

// What the caller's terminal shows of the menu, checked the same way wherever a
// test reads it: the title, the box with its four entries, the command prompt and
// the cursor in its brackets.
#pragma once

#include <gtest/gtest.h>

#include "door/texts.h"
#include "tests/support/vterm_screen.h"

namespace door_test {

inline void ExpectMenuBox(const testing_support::VtermScreen& screen) {
  EXPECT_EQ(screen.Text(25, 6, 31), door::kTitleCredit);
  EXPECT_EQ(screen.Text(24, 7, 33), "+-------------------------------+");
  EXPECT_EQ(screen.Text(24, 12, 33), "+-------------------------------+");
  const char letters[4] = {'A', 'L', 'G', 'Q'};
  for (int row = 7; row <= 12; ++row) {
    EXPECT_NE(screen.At(24, row).ch, ' ') << row;
    EXPECT_NE(screen.At(56, row).ch, ' ') << row;
  }
  for (int row = 8; row <= 11; ++row) EXPECT_EQ(screen.At(33, row).ch, letters[row - 8]);
  EXPECT_EQ(screen.Text(24, 13, 5), "Cmnd:");
  EXPECT_EQ(screen.CursorRow(), 13);
  EXPECT_EQ(screen.CursorCol(), 31);
}

}  // namespace door_test

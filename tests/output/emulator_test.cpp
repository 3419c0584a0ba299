/*
 * Feeds bytes with ANSI sequences to the local screen emulator and judges what they leave: cells,
 * cursor, attribute and the tones asked of the console. One table of cases is checked against
 * written expectations and then run again in pieces, each time against the result of the whole
 * text. The screen and the emulator's state are shared and outlive a call, so a run starts with
 * Prepare, goes on with LocalWrite or EmulateChar, and ends with ExpectCase, Take or direct
 * checks. The later tests cover random streams, resets, a second screen, cursor shapes and a
 * moving window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "kit/console/screen.h"
#include "kit/output/local_screen.h"
#include "tests/support/fakes.h"

namespace {

using kit::console::Screen;
using kit::console::TextScreen;
using kit::output::EmulateChar;
using kit::output::LocalWrite;

// Everything a case can be judged by: every cell, the cursor, the attribute, the
// tones the console was asked for.
struct Snapshot {
  // Indexed from 0, rows first, whereas Screen().At counts from 1 and takes the column first. It
  // covers the full 80 by 25, so a stray write outside the window shows as well.
  std::array<std::array<kit::console::Cell, 80>, 25> cells;
  int col, row, attr;
  std::vector<int> tones;

  // Tones are compared in order, and the cursor and attribute count too: two runs with equal cells
  // still differ if the next character would land elsewhere or in another colour.
  bool operator==(const Snapshot& o) const {
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) {
        if (cells[r][c].ch != o.cells[r][c].ch || cells[r][c].attr != o.cells[r][c].attr) {
          return false;
        }
      }
    }
    return col == o.col && row == o.row && attr == o.attr && tones == o.tones;
  }
};

// Cells expected on one screen row from a column on; attr -1 is not checked.
struct Cells {
  // Counted from 1 on the whole screen, unlike the cursor in Case: with the window starting at row
  // 3, window row 2 is row 4 here.
  int row, col;
  std::string text;
  int attr = -1;
};

// Filled by position in the table, so the order of the fields matters: after the input come the
// start column, row and attribute, the window top, then the expected column, row and attribute.
// The start row is relative to the window, so row 23 under window_top 3 is screen row 25. Case{}
// serves the other tests as a plain start at 1,1 in light grey.
struct Case {
  const char* name;
  std::string input;
  int start_col = 1, start_row = 1, start_attr = 7;
  int window_top = 1;  // 3 while the status bar shows
  int col, row, attr;  // window-relative cursor and ScreenAttr afterwards
  std::vector<Cells> cells;
  std::vector<int> tones = {};
};

// A string of its own because a \x escape in a literal takes in the hex digits after it: ESC and
// an A written as "\x1bA" would be read as one number.
const std::string E = "\x1b";
// Dots stand for cells left as Prepare made them, Blanks for erased ones.
std::string Dots(int n) { return std::string(static_cast<size_t>(n), '.'); }
std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The kit member holds the console whose tones list records the beeps; the screen is reached
// through Screen(), so it is Prepare that parts one case from the next.
class EmulatorTest : public ::testing::Test {
 protected:
  testing_support::KitFixture kit;

  // Every cell a dot in light grey, so that erasures and writes show.
  void Prepare(const Case& c) {
    TextScreen& s = Screen();
    s.Reset();
    // Modes, a saved position or half a sequence from the case before would otherwise carry over;
    // "restore without a save" depends on there being none.
    kit::output::ResetEmulator();
    for (int r = 1; r <= 25; ++r) {
      for (int col = 1; col <= 80; ++col) s.At(col, r) = {'.', 7};
    }
    // After the dots, so that rows above the window hold them too, and before MoveTo, whose
    // position is relative to the window.
    if (c.window_top != 1) s.SetWindow(c.window_top, 25);
    s.MoveTo(c.start_col, c.start_row);
    // Changed only now: the cells keep attribute 7, and whatever the case writes or erases stands
    // out in start_attr.
    s.attr = static_cast<uint8_t>(c.start_attr);
    // The list grows over the cases of one test, so without this a case would also be charged with
    // the beeps of those before it.
    kit.console.tones.clear();
  }

  // Copies everything out, because the next Prepare wipes the screen the values come from.
  Snapshot Take() {
    Snapshot snap;
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) snap.cells[r][c] = Screen().At(c + 1, r + 1);
    }
    snap.col = Screen().Col();
    snap.row = Screen().Row();
    snap.attr = Screen().attr;
    snap.tones = kit.console.tones;
    return snap;
  }
};

// Stops at column 80 instead of running on into the next row, so an expected text that is too long
// fails by its length. Zero bytes are kept, which the case of control glyphs needs.
std::string RowText(int row, int col, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && col + static_cast<int>(i) <= 80; ++i) {
    s += static_cast<char>(Screen().At(col + static_cast<int>(i), row).ch);
  }
  return s;
}

// Built on the first call, when E has already been initialised, and then kept, so the string views
// the tests take of an input stay valid.
const std::vector<Case>& Cases() {
  // Attributes are PC text bytes: foreground in bits 0 to 2, bright 8, background in bits 4 to 6,
  // blink 128. Red on blue is 4 + 16 = 20, and bold, blink, white is 7 + 8 + 128 = 143. Reverse
  // turns 7 into 112, which is black on light grey.
  static const std::vector<Case> cases = {
      {"unknown final byte shows its bytes",
       E + "[5X",
       1,
       1,
       7,
       1,
       4,
       1,
       7,
       {{1, 1, "[5X" + Dots(3)}}},
      {"ESC and a letter shows the letter", E + "X", 1, 1, 7, 1, 2, 1, 7, {{1, 1, "X."}}},
      {"second ESC is drawn, the rest is text",
       E + E + "[2J",
       1,
       1,
       7,
       1,
       5,
       1,
       7,
       {{1, 1, "\x1b[2J."}, {2, 1, Dots(80)}}},
      {"two separators in a row", E + "[1;;2H", 1, 1, 7, 1, 7, 1, 7, {{1, 1, "[1;;2H."}}},
      {"the sixth parameter does not fit",
       E + "[1;2;3;4;5;6m",
       1,
       1,
       7,
       1,
       13,
       1,
       7,
       {{1, 1, "[1;2;3;4;56m."}}},
      {"five parameters still fit", E + "[0;1;0;1;31m", 1, 1, 7, 1, 1, 1, 12, {{1, 1, "."}}},
      {"ESC[K erases the whole row",
       E + "[K",
       10,
       5,
       0x1E,
       1,
       10,
       5,
       0x1E,
       {{5, 1, Blanks(80), 0x1E}, {4, 1, Dots(80), 7}, {6, 1, Dots(80), 7}}},
      {"ESC[0K erases to the end of the row",
       E + "[0K",
       10,
       5,
       7,
       1,
       10,
       5,
       7,
       {{5, 1, Dots(9) + Blanks(71)}}},
      {"ESC[1K erases up to the cursor",
       E + "[1K",
       10,
       5,
       7,
       1,
       10,
       5,
       7,
       {{5, 1, Blanks(10) + Dots(70)}}},
      {"ESC[1K at column 80 erases the row",
       E + "[1K",
       80,
       5,
       7,
       1,
       80,
       5,
       7,
       {{5, 1, Blanks(80)}, {6, 1, Dots(80)}}},
      {"ESC[3K does nothing", E + "[3K", 10, 5, 7, 1, 10, 5, 7, {{5, 1, Dots(80)}}},
      {"ESC[J clears the window",
       E + "[J",
       10,
       5,
       0x17,
       1,
       1,
       1,
       0x17,
       {{1, 1, Blanks(80), 0x17}, {25, 1, Blanks(80), 0x17}}},
      {"ESC[0J erases to the end of the screen",
       E + "[0J",
       10,
       5,
       7,
       1,
       10,
       5,
       7,
       {{4, 1, Dots(80)}, {5, 1, Dots(9) + Blanks(71)}, {25, 1, Blanks(80)}}},
      {"ESC[1J erases from the top to the cursor",
       E + "[1J",
       10,
       5,
       7,
       1,
       10,
       5,
       7,
       {{1, 1, Blanks(80)}, {5, 1, Blanks(10) + Dots(70)}, {6, 1, Dots(80)}}},
      {"ESC[m turns bold on", E + "[m", 1, 1, 7, 1, 1, 1, 15, {}},
      {"ESC[0m resets colour and modes", E + "[1;5;7;44m" + E + "[0m", 1, 1, 7, 1, 1, 1, 7, {}},
      {"ESC[8m is black on black", E + "[1m" + E + "[8m", 1, 1, 0x1E, 1, 1, 1, 8, {}},
      {"ESC[0A moves up one", E + "[0A", 10, 5, 7, 1, 10, 4, 7, {}},
      {"ESC[A moves up one", E + "[A", 10, 5, 7, 1, 10, 4, 7, {}},
      {"ESC[99A stops at row 1", E + "[99A", 10, 5, 7, 1, 10, 1, 7, {}},
      {"ESC[99B near the bottom stays", E + "[99B", 10, 24, 7, 1, 10, 24, 7, {}},
      {"ESC[2B moves down two", E + "[2B", 10, 5, 7, 1, 10, 7, 7, {}},
      {"ESC[10C beyond column 80 stays", E + "[10C", 75, 5, 7, 1, 75, 5, 7, {}},
      {"ESC[5C moves right", E + "[5C", 75, 5, 7, 1, 80, 5, 7, {}},
      {"ESC[99D stops at column 1", E + "[99D", 75, 5, 7, 1, 1, 5, 7, {}},
      {"ESC[0;0H moves to 1,1", E + "[0;0H", 10, 5, 7, 1, 1, 1, 7, {}},
      {"ESC[5;10H", E + "[5;10H", 1, 1, 7, 1, 10, 5, 7, {}},
      {"ESC[10f: column defaults to 1", E + "[10f", 7, 1, 7, 1, 1, 10, 7, {}},
      {"ESC[;5H: row defaults to 1", E + "[;5H", 7, 9, 7, 1, 5, 1, 7, {}},
      {"ESC[26;1H is outside: stays", E + "[26;1H", 7, 9, 7, 1, 7, 9, 7, {}},
      {"ESC[261;3H: the row taken as a byte", E + "[261;3H", 7, 9, 7, 1, 3, 5, 7, {}},
      {"parameters wrap at 16 bits", E + "[65537A", 10, 5, 7, 1, 10, 4, 7, {}},
      {"ESC[65535A is -1: one row down", E + "[65535A", 10, 5, 7, 1, 10, 6, 7, {}},
      {"zeros count among the five digits", E + "[000005A", 10, 5, 7, 1, 10, 4, 7, {}},
      {"? inside a number is passed over", E + "[3?1m", 1, 1, 7, 1, 1, 1, 4, {}},
      {"? between separators: still two in a row",
       E + "[1;?;2H",
       1,
       1,
       7,
       1,
       8,
       1,
       7,
       {{1, 1, "[1;?;2H."}}},
      {"ESC[;J: a missing first parameter is 2 after all",
       E + "[;J",
       10,
       5,
       0x17,
       1,
       1,
       1,
       0x17,
       {{1, 1, Blanks(80), 0x17}, {25, 1, Blanks(80), 0x17}}},
      {"save and restore the position",
       E + "[5;10H" + E + "[s" + E + "[H" + E + "[u",
       1,
       1,
       7,
       1,
       10,
       5,
       7,
       {}},
      {"restore without a save goes to 1,1", E + "[u", 30, 9, 7, 1, 1, 1, 7, {}},
      {"mode changes do nothing", E + "[?7h" + E + "[=1l", 3, 3, 7, 1, 3, 3, 7, {{3, 1, Dots(80)}}},
      {"= inside an unknown sequence is shown", E + "[=5X", 1, 1, 7, 1, 5, 1, 7, {{1, 1, "[=5X."}}},
      {"reverse", E + "[7m", 1, 1, 7, 1, 1, 1, 112, {}},
      {"reverse then bold", E + "[7m" + E + "[1m", 1, 1, 7, 1, 1, 1, 120, {}},
      {"reverse, bold, reverse off", E + "[7m" + E + "[1m" + E + "[27m", 1, 1, 7, 1, 1, 1, 143, {}},
      {"red on blue", E + "[31;44m", 1, 1, 7, 1, 1, 1, 20, {}},
      {"bold, blink, white", E + "[1;5;37m", 1, 1, 7, 1, 1, 1, 143, {}},
      {"a foreground clears the bright bit", E + "[32m", 1, 1, 0x1E, 1, 1, 1, 0x12, {}},
      {"a background clears the blink bit", E + "[42m", 1, 1, 0x9E, 1, 1, 1, 0x2E, {}},
      // A colour sequence met again acts on the modes of that moment, not those of
      // its first meeting.
      {"a colour again, now with bold on",
       E + "[31mA" + E + "[1m" + E + "[31mB",
       1,
       1,
       7,
       1,
       3,
       1,
       0x0C,
       {{1, 1, "A", 0x04}, {1, 2, "B", 0x0C}}},
      {"a colour again, now reversed",
       E + "[44mA" + E + "[7m" + E + "[44mB",
       1,
       1,
       7,
       1,
       3,
       1,
       0x71,
       {{1, 1, "A", 0x17}, {1, 2, "B", 0x71}}},
      {"colours reach the cells",
       E + "[1;33;41mAB",
       1,
       1,
       7,
       1,
       3,
       1,
       0x4E,
       {{1, 1, "AB", 0x4E}, {1, 3, ".", 7}}},
      {"ESC[123456m keeps 12345: no change",
       E + "[123456m",
       1,
       1,
       0x1E,
       1,
       1,
       1,
       0x1E,
       {{1, 1, "."}}},
      {"twelve digits, colour: no change",
       E + "[123456789012m",
       1,
       1,
       7,
       1,
       1,
       1,
       7,
       {{1, 1, "."}}},
      {"twelve digits, unknown: ten bytes shown",
       E + "[123456789012X",
       1,
       1,
       7,
       1,
       11,
       1,
       7,
       {{1, 1, "[123456789."}}},
      {"LF at the last row under blue scrolls in black",
       "\n",
       5,
       25,
       0x1F,
       1,
       5,
       25,
       0x1F,
       {{24, 1, Dots(80), 7}, {25, 1, Blanks(80), 0x0F}}},
      {"a wrap at the last row scrolls in the attribute",
       "X",
       80,
       25,
       0x1F,
       1,
       1,
       25,
       0x1F,
       {{24, 80, "X", 0x1F}, {25, 1, Blanks(80), 0x1F}}},
      {"LF keeps the column", "\n", 7, 3, 7, 1, 7, 4, 7, {}},
      {"wrap after column 80", "abc", 79, 3, 7, 1, 2, 4, 7, {{3, 79, "ab"}, {4, 1, "c."}}},
      {"CR and BS, BS stops at column 1", "ab\b\b\bc\rd", 1, 2, 7, 1, 2, 2, 7, {{2, 1, "db."}}},
      {"FF clears the window", "\x0c", 10, 5, 7, 1, 1, 1, 7, {{5, 1, Blanks(80)}}},
      {"FF as a final byte shows [ then clears",
       E + "[\x0c",
       10,
       5,
       7,
       1,
       1,
       1,
       7,
       {{5, 1, Blanks(80)}, {1, 1, Blanks(80)}}},
      {"CR then [1m is text", "\r[1m", 5, 1, 7, 1, 4, 1, 7, {{1, 1, "[1m."}}},
      {"controls are glyphs",
       std::string("\x01\x09\x00\x7f", 4),
       1,
       1,
       7,
       1,
       5,
       1,
       7,
       {{1, 1, std::string("\x01\x09\x00\x7f.", 5)}}},
      {"BEL beeps the two tones", "\a", 1, 1, 7, 1, 1, 1, 7, {{1, 1, "."}}, {400, 300, 0}},
      {"BEL in an unknown sequence beeps the tones",
       E + "[\a",
       1,
       1,
       7,
       1,
       2,
       1,
       7,
       {{1, 1, "[."}},
       {400, 300, 0}},
      {"ESC BEL is the writer's own beep", E + "\a", 1, 1, 7, 1, 1, 1, 7, {{1, 1, "."}}, {800, 0}},
      {"ESC LF is the writer's line feed",
       E + "\n",
       5,
       25,
       0x1F,
       1,
       5,
       25,
       0x1F,
       {{25, 1, Blanks(80), 0x1F}}},
      {"status bar: ESC[J clears rows 3 to 25 only",
       E + "[J",
       5,
       5,
       0x17,
       3,
       1,
       1,
       0x17,
       {{2, 1, Dots(80), 7}, {3, 1, Blanks(80), 0x17}, {25, 1, Blanks(80), 0x17}}},
      {"status bar: ESC[1;1H is screen row 3", E + "[2;4HA", 1, 9, 7, 3, 5, 2, 7, {{4, 4, "A"}}},
      {"status bar: ESC[24;1H is outside", E + "[24;1H", 6, 9, 7, 3, 6, 9, 7, {}},
      {"status bar: ESC[0J stops at the window's last row",
       E + "[0J",
       1,
       23,
       7,
       3,
       1,
       23,
       7,
       {{24, 1, Dots(80)}, {25, 1, Blanks(80)}}},
      {"status bar: LF at the bottom scrolls the window",
       "\n",
       1,
       23,
       7,
       3,
       1,
       23,
       7,
       {{1, 1, Dots(80)}, {2, 1, Dots(80)}, {25, 1, Blanks(80)}}},
  };
  return cases;
}

// Looks only at the cells a case lists; a change anywhere else on the screen passes unnoticed, so
// list the neighbours that must stay as they are.
void ExpectCase(const Case& c) {
  EXPECT_EQ(Screen().Col(), c.col) << "column";
  EXPECT_EQ(Screen().Row(), c.row) << "row";
  EXPECT_EQ(Screen().attr, c.attr) << "attribute";
  for (const Cells& cells : c.cells) {
    EXPECT_EQ(RowText(cells.row, cells.col, cells.text.size()), cells.text) << "row " << cells.row;
    if (cells.attr < 0) continue;
    for (size_t i = 0; i < cells.text.size(); ++i) {
      // Cell by cell, so a failure names the column at which the colour goes wrong.
      EXPECT_EQ(Screen().At(cells.col + static_cast<int>(i), cells.row).attr, cells.attr)
          << "row " << cells.row << " column " << cells.col + static_cast<int>(i);
    }
  }
}

// The one test that holds the whole table against written results; the split runs compare the
// emulator with itself. Some rows rest on arithmetic. A parameter keeps five digits, so 000005 is
// 0, and that moves by one. It wraps at 16 bits: 65537 is 1, and 65535 is -1, which turns a move
// up into one down. A position is then taken as a byte: row 261 is 5. An unknown sequence shows at
// most ten of its bytes.
TEST_F(EmulatorTest, TableOfSequences) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Prepare(c);
    LocalWrite(c.input);
    ExpectCase(c);
    // Checked for each case: an empty list, the default, means that the input must make no sound.
    EXPECT_EQ(kit.console.tones, c.tones);
  }
}

// The state lives between texts: every case gives the same screen whatever byte
// boundary splits it, and byte by byte.
TEST_F(EmulatorTest, EveryCaseSplitAtEveryByte) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Prepare(c);
    LocalWrite(c.input);
    Snapshot whole = Take();
    // Both halves are non-empty. An input of one byte has no such split and is covered by the loop
    // over single bytes below.
    for (size_t k = 1; k < c.input.size(); ++k) {
      SCOPED_TRACE("split at " + std::to_string(k));
      // Needed before each run, since the one before leaves its cells, cursor and modes behind.
      Prepare(c);
      LocalWrite(std::string_view(c.input).substr(0, k));
      LocalWrite(std::string_view(c.input).substr(k));
      EXPECT_TRUE(Take() == whole);
    }
    Prepare(c);
    // The cast keeps bytes above 127 positive where char is signed.
    for (char ch : c.input) EmulateChar(static_cast<uint8_t>(ch));
    EXPECT_TRUE(Take() == whole) << "byte by byte";
  }
}

// Whole texts take a quicker road through common sequences than single bytes do;
// on streams of every kind of fragment both must leave the same screen.
TEST_F(EmulatorTest, WholeTextsAndSingleBytesAgree) {
  // Whole sequences, their loose parts and plain text. Joined at random, "\x1b", "[", "31" and "m"
  // may form a valid sequence or break off anywhere; "99999" does not fit in 16 bits and "123456"
  // has a digit more than a parameter keeps.
  static const char* kPieces[] = {
      "\x1b",        "[",      ";",  "?",     "=",        "0",       "1",
      "7",           "27",     "31", "44",    "99999",    "123456",  "H",
      "f",           "A",      "B",  "C",     "D",        "J",       "K",
      "m",           "s",      "u",  "h",     "X",        "\r",      "\n",
      "\b",          "\x0c",   "\a", "text ", "\xdb\xb1", "\x1b[2J", "\x1b[1;5;33;41m",
      "\x1b[12;70H", "\x1b[0K"};
  // Fixed seeds, and rng() used directly: the standard fixes the numbers of mt19937, so a seed
  // named in a failure gives the same stream again.
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::string stream;
    while (stream.size() < 4000) stream += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
    Prepare(Case{});
    for (size_t pos = 0; pos < stream.size();) {
      // Between 1 and 255 bytes, or what is left. It is never 0, so the loop moves on each time,
      // and the cuts fall inside sequences as well as between them.
      size_t n = std::min<size_t>(1 + rng() % 255, stream.size() - pos);
      LocalWrite(std::string_view(stream).substr(pos, n));
      pos += n;
    }
    // Taken before the second Prepare, which clears the screen for the run byte by byte.
    Snapshot texts = Take();
    Prepare(Case{});
    for (char ch : stream) EmulateChar(static_cast<uint8_t>(ch));
    EXPECT_TRUE(Take() == texts);
  }
}

TEST_F(EmulatorTest, SequenceSplitBetweenTwoTexts) {
  Prepare(Case{});
  LocalWrite("A" + E + "[3");
  // Nothing takes effect before the final byte arrives; the 3 waits and becomes 31 with the next
  // text.
  EXPECT_EQ(Screen().attr, 7);
  LocalWrite("1mB");
  EXPECT_EQ(RowText(1, 1, 3), "AB.");
  // Red is 4, and B directly follows A: no part of the split sequence was drawn.
  EXPECT_EQ(Screen().At(2, 1).attr, 4);
}

// The flags and the saved position outlive a sequence; AnsiReset leaves them.
TEST_F(EmulatorTest, AnsiResetKeepsModesAndSavedPosition) {
  Prepare(Case{});
  // Sets reverse, saves column 6 of row 4, and stops in the middle of a colour sequence.
  LocalWrite(E + "[7m" + E + "[4;6H" + E + "[s" + E + "[3");
  // Drops the open sequence. Had it survived, the "1m" below would complete ESC[31m instead of
  // being drawn.
  kit::output::AnsiReset();
  LocalWrite("1m" + E + "[1;1H" + E + "[u");  // "1m" is text now
  EXPECT_EQ(Screen().Col(), 6);
  EXPECT_EQ(Screen().Row(), 4);
  LocalWrite(E + "[1m");
  // Light grey reversed is 112 and bold adds 8; with the mode lost it would be 15.
  EXPECT_EQ(Screen().attr, 120);  // still reversed
}

// A screen of the caller's takes the bytes and the local one is left alone.
TEST_F(EmulatorTest, WritesTheScreenItIsGiven) {
  Prepare(Case{});
  TextScreen other;
  // Ends with a sequence still open, which the two single bytes below complete: both entry points
  // carry on the same state for this screen.
  LocalWrite(other, E + "[2;3HA" + E + "[3");
  kit::output::EmulateChar(other, '1');
  kit::output::EmulateChar(other, 'm');
  LocalWrite(other, "B");
  EXPECT_EQ(other.At(3, 2).ch, 'A');
  EXPECT_EQ(other.At(4, 2).ch, 'B');
  EXPECT_EQ(other.At(4, 2).attr, 4);
  // The row written on the other screen still holds its dots here; the cursor and attribute below
  // are also as Prepare left them.
  EXPECT_EQ(RowText(2, 1, 5), ".....");
  EXPECT_EQ(Screen().Col(), 1);
  EXPECT_EQ(Screen().Row(), 1);
  EXPECT_EQ(Screen().attr, 7);
}

TEST_F(EmulatorTest, EmptyTextDoesNothing) {
  Prepare(Case{});
  LocalWrite(E);
  LocalWrite("");
  LocalWrite("X");
  // ESC alone draws nothing and X after it shows as the bare letter, so the empty text between
  // them may neither fill a cell nor move the cursor.
  EXPECT_EQ(RowText(1, 1, 2), "X.");
}

TEST_F(EmulatorTest, CursorShapes) {
  using kit::output::HideCursor;
  using kit::output::SetCursorShape;
  using kit::output::ShowCursor;
  Prepare(Case{});
  // The shape after the Reset in Prepare.
  EXPECT_EQ(Screen().cursor_shape, 'U');
  // Lower case is accepted and stored as upper case.
  SetCursorShape('b');
  EXPECT_EQ(Screen().cursor_shape, 'B');
  HideCursor();
  EXPECT_EQ(Screen().cursor_shape, 'N');
  ShowCursor();
  // Hiding stores 'N' on the screen but the shape before it is remembered, and showing the cursor
  // brings that back.
  EXPECT_EQ(Screen().cursor_shape, 'B');
  // A letter that names no shape leaves the present one alone.
  SetCursorShape('x');
  EXPECT_EQ(Screen().cursor_shape, 'B');
  SetCursorShape('H');
  // 'n' hides the cursor just as HideCursor does and is not remembered as a shape, so ShowCursor
  // returns to 'H'.
  SetCursorShape('n');
  ShowCursor();
  EXPECT_EQ(Screen().cursor_shape, 'H');
}

// The status bar moves the window under a running session; the emulator's
// window-relative positions and its saved position follow the window.
TEST_F(EmulatorTest, WindowMovesWithTheStatusBar) {
  Prepare(Case{});
  LocalWrite(E + "[10;5H" + E + "[s");
  Screen().SetWindow(3, 25);
  // The cursor stays where it is on the glass and only its number changes: 10 - 3 + 1 = 8.
  EXPECT_EQ(Screen().Row(), 8);  // the same screen row
  EXPECT_EQ(Screen().ScreenRow(), 10);
  LocalWrite("Z");
  EXPECT_EQ(Screen().At(5, 10).ch, 'Z');
  // The saved row is a number within the window, not a place on the screen, so it moves along: 10
  // + 3 - 1 = 12.
  LocalWrite(E + "[u");  // row 10 of the window is screen row 12
  EXPECT_EQ(Screen().ScreenRow(), 12);
  Screen().SetWindow(1, 25);
  // With the window back at the top, window rows and screen rows are the same again.
  EXPECT_EQ(Screen().Row(), 12);
}

}  // namespace

/*
 * Runs the door's board inside the test process and checks what the caller, the local console and
 * the data file end up with. A test prepares QOR!REQ.DAT in the fixture's temporary directory,
 * passes the caller's keys to RunBoard in pieces, then looks at Sent(), kit.console.plain or
 * DataFile(). Exact bytes and prompt counts show which screens came and in what order, while
 * VtermScreen turns the bytes into rows, columns and colours. A further run in the same test needs
 * Reopen first, and the file name alone is enough in system calls because the fixture has changed
 * directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "door/board.h"
#include "door/texts.h"
#include "kit/base/session_info.h"
#include "tests/door/board_fixture.h"
#include "tests/support/vterm_screen.h"

namespace {

using door_test::BoardFixture;
using door_test::Record;
using door_test::SeedRecord;

// These three strings serve as screen counters: the menu, each screen of the list and the
// greetings send theirs once per drawing, so Count gives the number of times a screen was shown.
const std::string kMenuPrompt = "Cmnd: ";
const std::string kEnterPrompt = "fOR tHE nEXT rEQUEST";
const std::string kGreeting = "pRESS aNY kEY tO cONTiNUE...";

// The expected values fit a left margin of width / 2 - length / 2, both halves rounded down, with
// the rest on the right: "abcd" in 7 gets 3 - 2 = 1 dot before and 2 after. Text that is too long
// loses length / 2 - width / 2 characters in front, so 8 letters in 4 columns start at the third,
// "cdef".
TEST(CentreText, PadsOrCutsToTheWidth) {
  struct Case {
    std::string text;
    uint8_t width;
    std::string centred;
  } cases[] = {
      {"abc", 7, "..abc.."},   {"abcd", 7, ".abcd.."},   {"", 3, "..."},
      {"abcdefgh", 4, "cdef"}, {"abcdefghi", 4, "cdef"}, {"abcde", 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(door::CentreText(c.text, c.width, '.'), c.centred) << c.text;
}

using BoardTest = BoardFixture;

TEST_F(BoardTest, StatusTitleIsTheCreditCentredIn84Columns) {
  EXPECT_EQ(RunBoard({"q"}), 0);
  const std::string& title = kit::base::Session.StatusTitle;
  // The margins of 12 and 11 leave 61 of the 84 columns for the credit: 84 / 2 - 61 / 2 = 42 - 30
  // = 12 on the left. Any '^' in the credit counts towards that length, though the status bar does
  // not show it.
  EXPECT_EQ(title, std::string(12, ' ') + std::string(door::kStatusCredit) + std::string(11, ' '));
}

// Only lower-case letters act: the upper-case ones and any other key redraw.
TEST_F(BoardTest, OnlyLowerCaseLettersAct) {
  EXPECT_EQ(RunBoard({"AGLQx\x01q"}), 0);
  // Seven keys make seven menus: the first drawing, then one more after each of the six keys that
  // do nothing. The final q ends the board without drawing again.
  EXPECT_EQ(Count(Sent(), kMenuPrompt), 7u);
  EXPECT_EQ(Count(Sent(), kGreeting), 0u);
  EXPECT_EQ(Count(Sent(), kEnterPrompt), 0u);
  EXPECT_EQ(DataFile(), SeedRecord());
}

TEST_F(BoardTest, QuitEndsWithTheCreditLine) {
  EXPECT_EQ(RunBoard({"q"}), 0);
  std::string end = "\x1b[13;31H\x1b[0;36m\r\n\x1b[0;36m";
  // With the line end before the loop, twelve line ends take the cursor from row 13 to row 25, so
  // the credit stands at the bottom of a 25-row screen.
  for (int i = 0; i < 11; ++i) end += "\r\n";
  end += std::string(door::kExitCredit) + "\r\n";
  ASSERT_GE(Sent().size(), end.size());
  EXPECT_EQ(Sent().substr(Sent().size() - end.size()), end);
}

// ESC at the menu asks for ENTER and ignores every other key.
TEST_F(BoardTest, EscapeWaitsForEnterAndEnds) {
  // The ESC comes from the local keyboard and is taken before the caller's keys; an x read first
  // at the menu would have redrawn it and made the prompt count 2. The caller's own x, q and ESC
  // then reach the ENTER prompt, and the Enter comes as a separate piece so that it cannot be
  // joined to that ESC.
  kit.console.PushKey(27);
  EXPECT_EQ(RunBoard({"xq\x1b", "\r"}), 0);
  size_t prompt = Sent().find("tO qUiT bACK tO pC-eXPRESS...");
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_EQ(Count(Sent(), kMenuPrompt), 1u);
  // The prompt text is 29 bytes long, so this compares everything sent after it. An exact match
  // also proves that this way out sends no credit line.
  EXPECT_EQ(Sent().substr(prompt + 29), "\r\n\x1b[0;37m");
}

// The greetings screen's closing key is tried as "l" and "a" only.
TEST_F(BoardTest, GreetingsClosingKeyOpensListOrFormOrRedraws) {
  // The second key closes the greetings. After "l" or "a" the board ends from the list or the
  // form, so the menu is counted once; after q, g or ESC the menu is drawn again and a further q
  // is needed to leave.
  struct Case {
    std::vector<std::string> keys;
    size_t menus, lists;
    bool added;
  } cases[] = {
      {{"gl", "\r"}, 1, 1, false},       {{"ga", "\r\r\r\r\r\r\r"}, 1, 0, true},
      {{"gq", "q"}, 2, 0, false},        {{"gg", "q"}, 2, 0, false},
      {{"g", "\x1b", "q"}, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys[0] + (c.keys.size() > 1 ? c.keys[1] : ""));
    // Each case starts without a data file, so the run writes the seed itself and the expected
    // content does not depend on the case before.
    unlink("QOR!REQ.DAT");
    Reopen();
    EXPECT_EQ(RunBoard(c.keys), 0);
    EXPECT_EQ(Count(Sent(), kGreeting), 1u);
    EXPECT_EQ(Count(Sent(), kMenuPrompt), c.menus);
    EXPECT_EQ(Count(Sent(), kEnterPrompt), c.lists);
    EXPECT_EQ(DataFile(), SeedRecord() + (c.added ? Record({}) : ""));
  }
}

// Each letter between middle dots.
std::string Spaced(const std::string& word) {
  // A word of n letters becomes 2n + 1 bytes: the 10 letters of the title give 21, which with 20
  // dots on each side fill the 61 columns inside the box.
  std::string out = "\xFA";
  for (char c : word) {
    out += c;
    out += '\xFA';
  }
  return out;
}

TEST_F(BoardTest, GreetingsBoxOnTheCallersScreen) {
  EXPECT_EQ(RunBoard({"g", "q", "q"}), 0);
  std::string sent = Sent();
  testing_support::VtermScreen screen;
  // The feed stops right after the closing prompt, since the menu drawn next would replace the box
  // on the emulated screen.
  screen.Feed(sent.substr(0, sent.find(kGreeting) + kGreeting.size()));
  const std::string dots(61, '\xFA');
  const std::string rows[9] = {
      "   ." + std::string(63, '-') + ".",
      "   | " + dots.substr(0, 20) + Spaced("GREETHINGS") + dots.substr(0, 20) + " |",
      "   | " + dots + " |",
      "   | " + dots.substr(0, 11) + "* tarvi for beta testing some doors!" + dots.substr(0, 14) +
          " |",
      "   | " + dots.substr(0, 11) + "* and all the members of kalvoxia!" + dots.substr(0, 16) +
          " |",
      "   | " + dots + " |",
      "   | " + dots.substr(0, 10) + "* LOOK OUT FOR MORE DOORS FROM QOR SOON! *" +
          dots.substr(0, 9) + " |",
      "   | " + dots + " |",
      "   `" + std::string(63, '-') + "'",
  };
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(rows[i].size(), 68u);
    EXPECT_EQ(screen.Row(4 + i), rows[i]) << i;
  }
  EXPECT_EQ(screen.Row(14), "   " + kGreeting);
  // The text inside the box starts in column 6, so 20 dots fill columns 6 to 25 and column 26
  // holds the dot that Spaced puts before the G.
  EXPECT_EQ(screen.At(26, 5).fg, 6);  // the title in light cyan
  EXPECT_TRUE(screen.At(26, 5).bold);
}

// Without the background file the list shows its prompt and fields on a cleared
// screen.
TEST_F(BoardTest, ListWithoutBackgroundOnACleanScreen) {
  dir.Write("QOR!REQ.DAT", Record({"Ann", "Games", "l1", "l2", "l3", "l4", "l5"}));
  EXPECT_EQ(RunBoard({"l", "\r"}), 0);
  std::string sent = Sent();
  testing_support::VtermScreen screen;
  // The cut keeps the last positioning sequence, 7 bytes, and 7 bytes more. That covers "l5" and
  // its line end but leaves out the credit that follows when the board ends.
  screen.Feed(sent.substr(0, sent.rfind("\x1b[12;4H") + 14));
  // The prompt goes wherever the cursor stands, which is row 1 after a clear; with the shipped
  // background it would land below the drawing.
  EXPECT_EQ(screen.Row(1), "   pRESS <eNTER> fOR tHE nEXT rEQUEST");
  EXPECT_EQ(screen.Row(2), "");
  EXPECT_EQ(screen.Row(4), std::string(15, ' ') + "Ann" + std::string(32, ' ') + "Games");
  for (int row = 8; row <= 12; ++row) {
    EXPECT_EQ(screen.Row(row), "   l" + std::to_string(row - 7)) << row;
  }
  EXPECT_EQ(screen.At(16, 4).fg, 5);  // light magenta
}

// What the caller typed stands at the form's fields.
TEST_F(BoardTest, AddFormFieldsOnTheCallersScreen) {
  dir.Write("QOR!REQ.DAT", SeedRecord());
  EXPECT_EQ(RunBoard({"a", "Me\r", "Doors\r", "one\r", "two\r", "three\r", "four\r",
                      std::string(73, 'z') + "\r"}),
            0);
  std::string sent = Sent();
  testing_support::VtermScreen screen;
  // Eight line ends in a row open the saving display. Cutting there keeps the form as it stood
  // after the last field.
  screen.Feed(sent.substr(0, sent.find("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n")));
  // Text returns the full width with its blanks, so this also shows that the 0xFA fill is gone
  // behind the typed name. Row drops trailing blanks, as the comparisons below rely on.
  EXPECT_EQ(screen.Text(16, 4, 23), "Me" + std::string(21, ' '));
  EXPECT_EQ(screen.Text(51, 4, 26), "Doors" + std::string(21, ' '));
  const char* lines[4] = {"one", "two", "three", "four"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(screen.Row(8 + i), std::string("   ") + lines[i]);
  EXPECT_EQ(screen.Row(12), "   " + std::string(73, 'z'));
}

// A new board lists its seed first, then the requests in the order they came.
TEST_F(BoardTest, ListShowsOneRequestPerScreenOldestFirst) {
  dir.Write("QOR!REQ.DAT", SeedRecord() + Record({"Ann", "Games", "more games"}) +
                               Record({"Bob", "Files", "line 1", "", "", "", "line 5"}));
  // The x and the a are ignored at the ENTER prompt, so three Enters step through three requests.
  // After the last one the board ends instead of going back to the menu.
  EXPECT_EQ(RunBoard({"l", "x\r", "\r", "a\r"}), 0);
  EXPECT_EQ(Count(Sent(), kEnterPrompt), 3u);
  size_t seed =
      Sent().find("\x1b[4;16H\x1b[0;1;35m[QOR] (the coder)\r\n\x1b[4;51HQOR Wishboard v1.o\r\n");
  size_t ann =
      Sent().find("\x1b[4;16H\x1b[0;1;35mAnn\r\n\x1b[4;51HGames\r\n\x1b[8;4Hmore games\r\n");
  // Bob's empty lines are still sent, each at its own row, so a request with gaps keeps its last
  // line on row 12.
  size_t bob = Sent().find(
      "\x1b[8;4Hline 1\r\n\x1b[9;4H\r\n\x1b[10;4H\r\n\x1b[11;4H\r\n\x1b[12;4Hline 5\r\n");
  ASSERT_NE(seed, std::string::npos);
  ASSERT_NE(ann, std::string::npos);
  ASSERT_NE(bob, std::string::npos);
  EXPECT_LT(seed, ann);
  EXPECT_LT(ann, bob);
  EXPECT_NE(Sent().find(std::string(door::kExitCredit), bob), std::string::npos);
}

// A file that ends inside a request shows the missing lines empty; a file of zero
// bytes shows one empty screen.
TEST_F(BoardTest, ListOfShortOrEmptyFile) {
  // An existing file of zero bytes is not given the seed. In the last case the Ctrl-Z ends the
  // text even in the middle of a line: "Dee" is kept as the author, and the complete record behind
  // it is not listed.
  struct Case {
    std::string file;
    size_t screens;
    std::string last_screen;
  } cases[] = {
      {"", 1, "\x1b[4;16H\x1b[0;1;35m\r\n\x1b[4;51H\r\n\x1b[8;4H\r\n"},
      {SeedRecord() + "Cy\r\nhalf", 2,
       "\x1b[4;16H\x1b[0;1;35mCy\r\n\x1b[4;51Hhalf\r\n\x1b[8;4H\r\n"},
      {SeedRecord() + "Dee\x1A" + Record({"hidden"}), 2, "\x1b[0;1;35mDee\r\n\x1b[4;51H\r\n"},
  };
  for (const Case& c : cases) {
    Reopen();
    dir.Write("QOR!REQ.DAT", c.file);
    // The one-screen case ends after the first Enter, and the second is then never delivered.
    EXPECT_EQ(RunBoard({"l", "\r", "\r"}), 0);
    EXPECT_EQ(Count(Sent(), kEnterPrompt), c.screens) << c.file;
    EXPECT_NE(Sent().find(c.last_screen), std::string::npos) << c.file;
    EXPECT_EQ(Sent().find("hidden"), std::string::npos);
  }
}

TEST_F(BoardTest, NewBoardGetsTheSeedAndSaysSoLocally) {
  EXPECT_EQ(RunBoard({"q"}), 0);
  EXPECT_EQ(DataFile(), SeedRecord());
  // Position 0 means that the message is the very first thing written on the console.
  EXPECT_EQ(kit.console.plain.find("gENERATiNG dATAFiLE...\r\n"), 0u);
}

// A data file that cannot be created: the three lines on the console only.
TEST_F(BoardTest, UncreatableDataFileEndsWithThreeConsoleLines) {
  // A directory with the data file's name makes the creation fail for root as well, which mode
  // bits would not do.
  ASSERT_EQ(mkdir("QOR!REQ.DAT", 0755), 0);
  EXPECT_EQ(RunBoard({"q"}), 0);
  EXPECT_EQ(kit.console.plain,
            "gENERATiNG dATAFiLE...\r\n"
            "\xFE Error : The file i want to write to may be write protected or your disk\r\n"
            "          or harddisk is writeprotected, or something is really wrong.\r\n"
            "          Please fix it, and retry.\r\n");
  EXPECT_EQ(Sent(), "");
}

// The form's fields at their places, then the saving display and one record more
// (the caller's DEL is Backspace: it rubs out the 0xFA before it).
TEST_F(BoardTest, AddFormSavesOneRecord) {
  dir.Write("QOR!REQ.DAT", SeedRecord());
  EXPECT_EQ(RunBoard({"a", "Me\r", "Doors\r", "a door \xE1\xFA\x7F please\r", "\r", "\r", "\r",
                      "last\r"}),
            0);
  EXPECT_EQ(DataFile(),
            SeedRecord() + Record({"Me", "Doors", "a door \xE1 please", "", "", "", "last"}));
  const std::string& s = Sent();
  size_t author = s.find("\x1b[4;16H\x1b[0;1;35m" + std::string(23, '\xFA'));
  size_t subject = s.find("\x1b[4;51H" + std::string(26, '\xFA'));
  ASSERT_NE(author, std::string::npos);
  ASSERT_NE(subject, std::string::npos);
  EXPECT_LT(author, subject);
  size_t line = subject;
  for (int row = 8; row <= 12; ++row) {
    // Each search starts from the previous match, so the five line fields must be drawn from top
    // to bottom, after the subject.
    line = s.find("\x1b[" + std::to_string(row) + ";4H" + std::string(73, '\xFA'), line);
    ASSERT_NE(line, std::string::npos) << row;
  }
  size_t saving = s.find("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n", line);
  ASSERT_NE(saving, std::string::npos);
  EXPECT_NE(s.find("Saving to datafile........\r\n\r\n\x1b[0;36m" + std::string(door::kExitCredit) +
                       "\r\n\x1b[0;37m",
                   saving),
            std::string::npos);
}

// The record is written only after the display, which takes three and a half
// seconds.
TEST_F(BoardTest, AddFormWritesAfterTheSavingDisplay) {
  dir.Write("QOR!REQ.DAT", SeedRecord());
  // The fixture's handler has to stay in the chain: it delivers the caller's later pieces and
  // throws when the door waits too long.
  auto answer = kit.clock.on_wait;
  std::vector<size_t> sizes;  // the data file's size at every wait
  kit.clock.on_wait = [&](long waited) {
    answer(waited);
    sizes.push_back(DataFile().size());
  };
  EXPECT_EQ(RunBoard({"a\r\r\r\r\r\r\r"}), 0);
  EXPECT_EQ(DataFile(), SeedRecord() + Record({}));
  EXPECT_GE(kit.clock.waited_ms, 3500);
  ASSERT_FALSE(sizes.empty());
  // No wait may see a larger file, not even the last one of the display, so the record can only
  // have been written after it.
  for (size_t size : sizes) EXPECT_EQ(size, SeedRecord().size());
}

// A data file that cannot take a request is reported when the form is chosen, with
// the run-time error of the failed open, before the caller types a field. Run in
// a child as an ordinary user, since root writes through the mode bits.
TEST_F(BoardTest, AnUnwritableDataFileIsReportedBeforeTheForm) {
  // The values are separate bits, so one exit status can report two failures: 3 means a wrong code
  // and a form that was shown.
  enum : int { kOk = 0, kWrongCode = 1, kFormShown = 2, kSetupFailed = 4 };
  for (mode_t mode : {0444, 0222, 0000}) {
    SCOPED_TRACE(mode);
    dir.Write("QOR!REQ.DAT", SeedRecord());
    ASSERT_EQ(chmod(dir.File("QOR!REQ.DAT").c_str(), mode), 0);
    Reopen();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The directory is opened to everyone first, so that the new user can still work in it. The
      // group has to change before the user, because a process that has given up root may no
      // longer set its group.
      if (geteuid() == 0 &&
          (chmod(dir.path().c_str(), 0777) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(kSetupFailed);
      }
      int code = RunBoard({"a", "Me\r", "\r", "\r", "\r", "\r", "\r", "\r"});
      int result = code == 5 ? kOk : kWrongCode;
      if (Sent().find(std::string(23, '\xFA')) != std::string::npos ||
          Sent().find("Saving") != std::string::npos) {
        result |= kFormShown;
      }
      // _exit ends the child here, so it does not go on into the fixture's teardown or the
      // remaining tests, which belong to the parent.
      _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kOk)
        << "1: not the run-time error 5, 2: the form was shown, 4: no ordinary user";
    EXPECT_EQ(DataFile(), SeedRecord());
  }
}

// The menu as an 80-column terminal shows it.
TEST_F(BoardTest, MenuLayoutOnTheCallersScreen) {
  EXPECT_EQ(RunBoard({"q"}), 0);
  // The positioning sequence is 8 bytes long, and the cut right after it leaves the cursor where
  // the menu waits for a key. "Cmnd: [ ]" starts in column 24, which puts the blank between the
  // brackets in column 31.
  std::string menu = Sent().substr(0, Sent().find("\x1b[13;31H") + 8);
  testing_support::VtermScreen screen;
  screen.Feed(menu);
  EXPECT_EQ(screen.Text(25, 6, 31), door::kTitleCredit);
  EXPECT_EQ(screen.Text(24, 7, 33), "+-------------------------------+");
  EXPECT_EQ(screen.Text(24, 12, 33), "+-------------------------------+");
  const char* items[4] = {"|       (A)dd request           |", "+       (L)ist Requests         +",
                          "+       (G)reethings            +", "|       <Q>Abort                |"};
  for (int row = 8; row <= 11; ++row) EXPECT_EQ(screen.Text(24, row, 33), items[row - 8]);
  EXPECT_EQ(screen.Text(24, 13, 9), "Cmnd: [ ]");
  EXPECT_EQ(screen.Text(36, 13, 19), door::kMenuCredit);
  EXPECT_EQ(screen.CursorRow(), 13);
  EXPECT_EQ(screen.CursorCol(), 31);
}

}  // namespace

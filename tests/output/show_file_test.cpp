/*
 * Runs ShowFile inside a faked session and compares the bytes that reach the caller, collected in
 * kit.line.output, with the exact text expected. A test prepares the session, writes files into a
 * temporary directory and sets the screen length, colour setting or pending keys it needs; only
 * then does it enter kit.Run, because the prompt takes its answers from input queued beforehand.
 * Table-driven tests build a new fixture for each case, so output and settings don't carry over.
 * The session settings are globals, which is why they are set again after PrepareSession. The last
 * test calls DiscardPending directly.
 */
#include "kit/output/show_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <string>
#include <vector>

#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/input/keys.h"
#include "kit/input/wait_key.h"
#include "kit/session/session.h"
#include "tests/input/input_support.h"
#include "tests/support/process.h"

namespace {

using kit::base::Session;
using kit::output::ShowFile;
using testing_support::KitFixture;
using testing_support::TempDir;

// Saves the cursor position before the prompt text. kBack returns to that position, so the next
// line of the file is written over the prompt.
const std::string kMore = "\x1b[sMore [Y/n] >";
const std::string kBack = "\x1b[u";

class ShowFileTest : public ::testing::Test {
 protected:
  KitFixture kit;
  TempDir dir;
  // A length of 25 puts a prompt after 24 counted lines, so the short files used here don't pause
  // unless a test sets a smaller length.
  void SetUp() override {
    testing_support::PrepareSession(kit);
    SetScreenLength(25);
  }
  void SetScreenLength(uint16_t n) { kit::base::DoorInfo.SetWord(kit::base::di::kScreenLength, n); }
  // Shows the file named name in the test's directory; returns the exit code.
  int Show(const std::string& name, bool pause) {
    return kit.Run([&] { ShowFile(dir.File(name), pause); });
  }
};

// The files have no line end of their own, so the CR LF in each expected text is added by the
// display. Without ANSI a lone X.ANS is not shown for "X", but it is shown when named in full.
TEST(ShowFileCases, PicksTheVariantByTheCallersAnsiSetting) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    bool ansi;
    const char* shown;  // the argument is "X" but where told
    const char* expected;
  } cases[] = {
      {"both, ANSI", {"X.ANS", "X.ASC"}, true, "X", "X.ANS\r\n"},
      {"both, no ANSI", {"X.ANS", "X.ASC"}, false, "X", "X.ASC\r\n"},
      {"only ASC, ANSI", {"X.ASC"}, true, "X", "X.ASC\r\n"},
      {"only ANS, no ANSI", {"X.ANS"}, false, "X", ""},
      {"none", {}, true, "X", ""},
      {"the name as given wins", {"X", "X.ANS"}, true, "X", "X\r\n"},
      {"a name with its extension, no ANSI", {"X.ANS"}, false, "X.ANS", "X.ANS\r\n"},
      {"names are found without regard to case", {"x.asc"}, false, "X", "x.asc\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitFixture kit;
    testing_support::PrepareSession(kit);
    TempDir dir;
    for (const char* f : c.files) dir.Write(f, f);  // each file holds its own name
    Session.AnsiColour = c.ansi;
    EXPECT_EQ(kit.Run([&] { ShowFile(dir.File(c.shown), false); }), 0);
    EXPECT_EQ(kit.line.output, c.expected);
  }
}

// A screen file's name that is a FIFO, a device or a directory counts as missing:
// nothing blocks, and the next variant is shown.
TEST(ShowFileCases, ANameThatIsNoFileCountsAsMissing) {
  // Opening a FIFO without a writer can block, and /dev/zero has no end, so a display that read
  // either one might not return.
  struct Case {
    const char* name;
    std::function<int(const std::string& path)> make;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }},
      {"a device", [](const std::string& p) { return symlink("/dev/zero", p.c_str()); }},
      {"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0700); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitFixture kit;
    testing_support::PrepareSession(kit);
    TempDir dir;
    ASSERT_EQ(c.make(dir.File("X")), 0);
    dir.Write("X.ASC", "X.ASC");
    Session.AnsiColour = false;
    EXPECT_EQ(kit.Run([&] { ShowFile(dir.File("X"), false); }), 0);
    EXPECT_EQ(kit.line.output, "X.ASC\r\n");
    kit.line.output.clear();
    EXPECT_EQ(kit.Run([&] { ShowFile(dir.File("X.ASC"), false); }), 0) << "a name as given";
    ASSERT_EQ(remove(dir.File("X.ASC").c_str()), 0);
    // Now both X and X.ASC are special files. With ANSI off no variant is left, so the output must
    // be empty.
    ASSERT_EQ(c.make(dir.File("X.ASC")), 0);
    kit.line.output.clear();
    EXPECT_EQ(kit.Run([&] { ShowFile(dir.File("X"), false); }), 0);
    EXPECT_EQ(kit.line.output, "");
  }
}

TEST_F(ShowFileTest, NamesAreCutTo79CharactersExtensionIncluded) {
  std::string base = dir.File("");
  // The directory's path must not exceed 76 characters: the subtraction is unsigned and would
  // wrap. With 76 characters, adding ".ASC" gives 80, and the cut to 79 leaves ".AS", the name
  // written below.
  base += std::string(76 - base.size(), 'n');
  ASSERT_EQ(base.size(), 76u);
  // Strips the directory and its slash, since Write takes a name relative to the directory.
  dir.Write(base.substr(dir.path().size() + 1) + ".AS", "cut");
  kit.Run([&] { ShowFile(base, false); });
  EXPECT_EQ(kit.line.output, "cut\r\n");
}

TEST(ShowFileCases, DosTextEndsAtCtrlZOrThePhysicalEnd) {
  // Text left over at the end gets a CR LF, but an empty remainder gets nothing: "AB" before
  // Ctrl-Z gains one, while a Ctrl-Z straight after CR LF adds none. The "AB" and "CD" literals
  // are split because C and D are hex digits and would otherwise join the \x1a escape.
  struct Case {
    const char* name;
    std::string content, expected;
  } cases[] = {
      {"CR LF lines", "A\r\nB\r\n", "A\r\nB\r\n"},
      {"CR alone ends a line", "A\rB\r", "A\r\nB\r\n"},
      {"a last line without a line end", "A\r\nB", "A\r\nB\r\n"},
      {"LF-only lines are one long line", "A\nB\nC\n", "A\nB\nC\n\r\n"},
      {"nothing after a Ctrl-Z", "\x1b[1;31mART\x1b[0m\r\n\x1a trailing\r\ndata",
       "\x1b[1;31mART\x1b[0m\r\n"},
      {"Ctrl-Z inside a line",
       std::string("AB\x1a"
                   "CD"),
       "AB\r\n"},
      {"codes are sent as they stand", "|07@X0F@USER@\r\n", "|07@X0F@USER@\r\n"},
      {"an empty file", "", ""},
      {"a blank line first", "\r\nA", "\r\nA\r\n"},
      {"a line longer than a text and the read buffer", std::string(5000, 'x') + "\r\nB",
       std::string(5000, 'x') + "\r\nB\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitFixture kit;
    testing_support::PrepareSession(kit);
    TempDir dir;
    dir.Write("F.ASC", c.content);
    kit.Run([&] { ShowFile(dir.File("F"), true); });
    EXPECT_EQ(kit.line.output, c.expected);
  }
}

TEST(ShowFileCases, MorePromptComesAfterScreenLengthLessOneCountedLines) {
  struct Case {
    uint16_t screen_length;
    int lines, prompts;
  } cases[] = {{25, 50, 2}, {25, 47, 1}, {25, 23, 0}, {1, 5, 5}, {0, 300, 0}, {2, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen_length);
    KitFixture kit;
    testing_support::PrepareSession(kit);
    TempDir dir;
    std::string content, expected;
    int counted = 0;
    for (int i = 1; i <= c.lines; ++i) {
      content += "L" + std::to_string(i) + "\r\n";
      expected += "L" + std::to_string(i) + "\r\n";
      if (c.screen_length > 0 && ++counted >= c.screen_length - 1) {
        expected += kMore + kBack;
        counted = 0;
      }
    }
    dir.Write("F", content);
    // One space for each expected prompt, so no prompt is left without an answer.
    kit.line.input = std::string(static_cast<size_t>(c.prompts), ' ');
    kit::base::DoorInfo.SetWord(kit::base::di::kScreenLength, c.screen_length);
    EXPECT_EQ(kit.Run([&] { ShowFile(dir.File("F"), true); }), 0);
    EXPECT_EQ(kit.line.output, expected);
  }
}

TEST_F(ShowFileTest, BlankLinesAreSentButNotCounted) {
  // Two counted lines fill the screen. A and B bring the first prompt despite the blank between
  // them; the count then restarts, and C and D bring the second.
  SetScreenLength(3);
  dir.Write("F", "A\r\n\r\nB\r\n\r\nC\r\nD\r\n");
  kit.line.input = "  ";
  Show("F", true);
  EXPECT_EQ(kit.line.output, "A\r\n\r\nB\r\n" + kMore + kBack + "\r\nC\r\nD\r\n" + kMore + kBack);
}

TEST_F(ShowFileTest, WithoutPauseALongFileNeverStops) {
  // With pause on, this length would prompt after each line.
  SetScreenLength(1);
  dir.Write("TIMEOUT", "1\r\n2\r\n3\r\n");
  Show("TIMEOUT", false);
  EXPECT_EQ(kit.line.output, "1\r\n2\r\n3\r\n");
}

TEST(ShowFileCases, NoStopsTheDisplayAndDiscardsWhatIsPending) {
  for (uint8_t answer : {'n', 'N'}) {
    KitFixture kit;
    testing_support::PrepareSession(kit);
    TempDir dir;
    kit::base::DoorInfo.SetWord(kit::base::di::kScreenLength, 2);
    dir.Write("F", "A\r\nB\r\n");
    kit.line.input = std::string(1, static_cast<char>(answer)) + "typed ahead";
    // Set after ShowFile returns, to show that No ends only the display and control comes back to
    // the code that called it.
    bool returned = false;
    EXPECT_EQ(kit.Run([&] {
      ShowFile(dir.File("F"), true);
      returned = true;
      EXPECT_FALSE(kit::input::KeyAvailable()) << "the caller's type-ahead is gone";
    }),
              0);
    EXPECT_TRUE(returned);
    // kBack is absent as well: after No the cursor is not moved back over the prompt.
    EXPECT_EQ(kit.line.output, "A\r\n" + kMore) << "the line end after No was never sent";
  }
}

TEST(ShowFileCases, AnyOtherKeyGoesOnOverThePrompt) {
  struct Case {
    const char* name;
    std::string remote;
    std::vector<uint8_t> local;
  } cases[] = {{"Y", "Y", {}},     {"y", "y", {}},          {"ENTER", "\r", {}},
               {"space", " ", {}}, {"local ESC", "", {27}}, {"caller's ESC", "\x1b", {}},
               {"x", "x", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitFixture kit;
    testing_support::PrepareSession(kit);
    TempDir dir;
    kit::base::DoorInfo.SetWord(kit::base::di::kScreenLength, 3);
    dir.Write("F", "A\r\nB\r\nC");
    kit.line.input = c.remote;
    // Local keys come in through the console, not the line, so ESC is tried from both sides.
    for (uint8_t k : c.local) kit.console.PushKey(k);
    kit.Run([&] { ShowFile(dir.File("F"), true); });
    EXPECT_EQ(kit.line.output, "A\r\nB\r\n" + kMore + kBack + "C\r\n");
  }
}

TEST_F(ShowFileTest, APromptIsSentEvenToACallerWithoutAnsi) {
  SetScreenLength(2);
  Session.AnsiColour = false;
  // The prompt follows the file's only line: it depends on the count alone, not on whether more
  // text remains.
  dir.Write("F.ASC", "A\r\n");
  kit.line.input = " ";
  Show("F", true);
  EXPECT_EQ(kit.line.output, "A\r\n" + kMore + kBack);
}

// A line whose carrier goes after a given number of carrier tests.
class FadingLine : public testing_support::FakeLine {
 public:
  FadingLine(State* s, int tests) : FakeLine(s), s_(s), left_(tests) {}
  bool Carrier() override {
    // With 2 tests allowed, the first two calls leave the carrier as it was and the third drops
    // it. The counter keeps falling, so the carrier stays down on later calls.
    if (left_-- <= 0) s_->carrier = false;
    return s_->carrier;
  }

 private:
  // Not owned: this is the fixture's own line state, so the test sees the dropped carrier too.
  State* s_;
  int left_;
};

TEST(ShowFileCases, ALostCarrierEndsTheDisplayQuietly) {
  KitFixture kit;
  // Installed before PrepareSession so that a line opened from there on is a FadingLine. The
  // lambda holds kit by reference and must not be called after this fixture is gone.
  kit::serial::SetDeviceOpener([&](int) -> std::unique_ptr<kit::serial::LineDevice> {
    return std::make_unique<FadingLine>(&kit.line, 2);  // the display's and WriteText's test of "A"
  });
  testing_support::PrepareSession(kit);
  TempDir dir;
  dir.Write("F", "ABC\r\n");
  bool returned = false;
  EXPECT_EQ(kit.Run([&] {
    ShowFile(dir.File("F"), false);
    returned = true;
  }),
            0);
  EXPECT_TRUE(returned) << "the display returns; the session end is not its business";
  EXPECT_EQ(kit.console.plain.find("No carrier"), std::string::npos);
}

TEST(DiscardPendingTest, ThrowsAwayOutputLocalKeysAndInput) {
  KitFixture kit;
  testing_support::PrepareSession(kit);
  kit.Run([&] {
    // The line takes nothing for now, so the text is still pending when DiscardPending runs.
    // Accepting again afterwards gives any leftover a chance to show up in the output.
    kit.line.accept = 0;
    kit::output::WriteText("queued");
    kit.line.input = "typed";
    // Proves that the input had arrived; otherwise the final check could pass without anything
    // being discarded. A failure here leaves only the lambda, not the test.
    ASSERT_TRUE(kit::input::KeyAvailable());
    kit.console.PushKey('k');
    kit::output::DiscardPending();
    kit.line.accept = -1;
    EXPECT_FALSE(kit::input::KeyAvailable());
  });
  EXPECT_EQ(kit.line.output, "");
}

}  // namespace

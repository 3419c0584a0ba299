/*
 * Checks how colour codes in text, a pipe with two digits or @X with two, become ANSI sequences,
 * and how they vanish when Session.AnsiColour is off. The fixture puts four board colours into the
 * configuration; the table tests then pass strings through Pipe or At and compare the exact bytes.
 * That shared flag decides the result, so the tables set it anew for each row or case. Other tests
 * cover the length limit, both steps together on a written line, and a session started without a
 * configuration.
 */
#include "kit/output/codes.h"

#include <cstdlib>
#include <string>

#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/output/output.h"
#include "kit/session/session.h"
#include "tests/output/output_fixture.h"
#include "tests/support/process.h"

namespace {

using namespace kit::output;
using kit::base::BoardConfig;
using kit::base::Session;
namespace bc = kit::base::bc;
using output_tests::OutputTest;

// Board colours as a configuration may hold them: not always colour sequences.
const std::string kBoard1 = "\x1b[1;31m";
// No escape byte in it, so a test sees whether the configured text goes in exactly as it stands.
const std::string kBoard2 = "B2";
// Holds a code of either kind: if the expander scanned its own output again, these would turn into
// colour sequences and the comparison would fail.
const std::string kBoard3 = "|07@X1F";
const std::string kBoard4 = "0123456789";

// Gives each test the four board colours above and two helpers that turn the in-place expanders
// into functions returning a string.
class CodesTest : public OutputTest {
 protected:
  // The base SetUp runs first, so the colours are written on top of the state it leaves rather
  // than before it.
  void SetUp() override {
    OutputTest::SetUp();
    const std::string colours[4] = {kBoard1, kBoard2, kBoard3, kBoard4};
    // The order ties the codes to the values: |51 and @X91 must give colours[0], |54 and @X94
    // colours[3].
    for (int i = 0; i < 4; ++i) BoardConfig.SetStr(bc::kBoardColors[i], bc::kColorRoom, colours[i]);
  }

  // Taken by value because the expander changes its argument; a test can so pass a literal and
  // compare the returned copy.
  static std::string Pipe(std::string text) {
    ExpandPipeCodes(text);
    return text;
  }
  static std::string At(std::string text) {
    ExpandAtCodes(text);
    return text;
  }
};

// One code and what replaces it. Empty bytes mean that the code is taken out of the text, not that
// it is left standing.
struct Row {
  std::string code;
  std::string bytes;
};

// The numbers run in PC colour order while ANSI has its own, so |01 is blue (34) and |04 is red
// (31). 00 to 15 reset first and then set a foreground, 20 to 35 do the same with blink (5) in
// place of the reset (0), and 40 to 47 set only a background. 51 to 54 are the board colours, and
// the numbers between these groups expand to nothing.
TEST_F(CodesTest, EveryPipeCode) {
  const Row rows[] = {
      {"|00", "\x1b[0;30m"},
      {"|01", "\x1b[0;34m"},
      {"|02", "\x1b[0;32m"},
      {"|03", "\x1b[0;36m"},
      {"|04", "\x1b[0;31m"},
      {"|05", "\x1b[0;35m"},
      {"|06", "\x1b[0;33m"},
      {"|07", "\x1b[0;37m"},
      {"|08", "\x1b[0;1;30m"},
      {"|09", "\x1b[0;1;34m"},
      {"|10", "\x1b[0;1;32m"},
      {"|11", "\x1b[0;1;36m"},
      {"|12", "\x1b[0;1;31m"},
      {"|13", "\x1b[0;1;35m"},
      {"|14", "\x1b[0;1;33m"},
      {"|15", "\x1b[0;1;37m"},
      {"|16", ""},
      {"|17", ""},
      {"|18", ""},
      {"|19", ""},
      {"|20", "\x1b[5;30m"},
      {"|21", "\x1b[5;34m"},
      {"|22", "\x1b[5;32m"},
      {"|23", "\x1b[5;36m"},
      {"|24", "\x1b[5;31m"},
      {"|25", "\x1b[5;35m"},
      {"|26", "\x1b[5;33m"},
      {"|27", "\x1b[5;37m"},
      {"|28", "\x1b[5;1;30m"},
      {"|29", "\x1b[5;1;34m"},
      {"|30", "\x1b[5;1;32m"},
      {"|31", "\x1b[5;1;36m"},
      {"|32", "\x1b[5;1;31m"},
      {"|33", "\x1b[5;1;35m"},
      {"|34", "\x1b[5;1;33m"},
      {"|35", "\x1b[5;1;37m"},
      {"|36", ""},
      {"|37", ""},
      {"|38", ""},
      {"|39", ""},
      {"|40", "\x1b[40m"},
      {"|41", "\x1b[44m"},
      {"|42", "\x1b[42m"},
      {"|43", "\x1b[46m"},
      {"|44", "\x1b[41m"},
      {"|45", "\x1b[45m"},
      {"|46", "\x1b[43m"},
      {"|47", "\x1b[47m"},
      {"|48", ""},
      {"|49", ""},
      {"|50", ""},
      {"|51", kBoard1},
      {"|52", kBoard2},
      {"|53", kBoard3},
      {"|54", kBoard4},
      {"|55", ""},
      {"|56", ""},
      {"|57", ""},
      {"|58", ""},
      {"|59", ""},
  };
  // The loop tests only the rows that are there, so this count of 00 to 59 catches a row lost in
  // an edit.
  ASSERT_EQ(std::size(rows), 60u);
  for (const Row& r : rows) {
    Session.AnsiColour = true;
    // The brackets show that exactly the code is replaced: |16 must leave "<>", with neither
    // neighbour eaten.
    EXPECT_EQ(Pipe("<" + r.code + ">"), "<" + r.bytes + ">") << r.code;
    Session.AnsiColour = false;
    // Without colour even a board colour of plain text goes: |52 gives "<>", not "<B2>".
    EXPECT_EQ(Pipe("<" + r.code + ">"), "<>") << r.code;
  }
}

// A code needs two digits from 00 to 59 right after the pipe. Otherwise the pipe stays as text and
// the scan goes on with the next character, so in "||07" the second pipe still starts a code. Two
// digits are the most it takes: "|0712" is |07 followed by the text 12.
TEST_F(CodesTest, PipeScan) {
  struct Case {
    const char* text;
    std::string on;   // with AnsiColour
    std::string off;  // without
  } cases[] = {
      {"|07Hello", "\x1b[0;37mHello", "Hello"},
      {"||07", "|\x1b[0;37m", "|"},
      {"|||", "|||", "|||"},
      {"|7", "|7", "|7"},
      {"a|7b", "a|7b", "a|7b"},
      {"|60", "|60", "|60"},
      {"|A1", "|A1", "|A1"},
      {"end|", "end|", "end|"},
      {"end|0", "end|0", "end|0"},
      {"|17x|50", "x", "x"},
      {"|0712", "\x1b[0;37m12", "12"},
      {"|07|15", "\x1b[0;37m\x1b[0;1;37m", ""},
      {"|1|07", "|1\x1b[0;37m", "|1"},
      {"@X1F|53", "@X1F|07@X1F", "@X1F"},  // a board colour is not scanned again
      {"", "", ""},
      {"no codes", "no codes", "no codes"},
  };
  for (const Case& c : cases) {
    Session.AnsiColour = true;
    EXPECT_EQ(Pipe(c.text), c.on) << c.text;
    Session.AnsiColour = false;
    EXPECT_EQ(Pipe(c.text), c.off) << c.text;
  }
}

// Every row of the @X table, each with its exact bytes; every other digit pair
// (lower-case hex, 95 to 9F) is removed.
TEST_F(CodesTest, EveryAtCodeRow) {
  // The first digit picks the background and the second the foreground, but the bytes follow no
  // single formula, hence a row for each. 00 to 0F send a separate reset first, 1F to 7F name no
  // foreground number, and 89 to 8F carry no bold although 88 does. Check a row against the
  // expander before making it look like its neighbours.
  const Row rows[] = {
      {"@X00", "\x1b[0m\x1b[0;30m"},
      {"@X01", "\x1b[0m\x1b[0;34m"},
      {"@X02", "\x1b[0m\x1b[0;32m"},
      {"@X03", "\x1b[0m\x1b[0;36m"},
      {"@X04", "\x1b[0m\x1b[0;31m"},
      {"@X05", "\x1b[0m\x1b[0;35m"},
      {"@X06", "\x1b[0m\x1b[0;33m"},
      {"@X07", "\x1b[0m\x1b[0;37m"},
      {"@X08", "\x1b[0m\x1b[1;30m"},
      {"@X09", "\x1b[0m\x1b[1;34m"},
      {"@X0A", "\x1b[0m\x1b[1;32m"},
      {"@X0B", "\x1b[0m\x1b[1;36m"},
      {"@X0C", "\x1b[0m\x1b[1;31m"},
      {"@X0D", "\x1b[0m\x1b[1;35m"},
      {"@X0E", "\x1b[0m\x1b[1;33m"},
      {"@X0F", "\x1b[0m\x1b[1;37m"},
      {"@X10", "\x1b[0;30;44m"},
      {"@X11", "\x1b[0;34;44m"},
      {"@X12", "\x1b[0;32;44m"},
      {"@X13", "\x1b[0;36;44m"},
      {"@X14", "\x1b[0;31;44m"},
      {"@X15", "\x1b[0;35;44m"},
      {"@X16", "\x1b[0;33;44m"},
      {"@X17", "\x1b[0;37;44m"},
      {"@X18", "\x1b[1;30;44m"},
      {"@X19", "\x1b[1;34;44m"},
      {"@X1A", "\x1b[1;32;44m"},
      {"@X1B", "\x1b[1;36;44m"},
      {"@X1C", "\x1b[1;31;44m"},
      {"@X1D", "\x1b[1;35;44m"},
      {"@X1E", "\x1b[1;33;44m"},
      {"@X1F", "\x1b[0;1;44m"},
      {"@X20", "\x1b[0;30;42m"},
      {"@X21", "\x1b[0;34;42m"},
      {"@X22", "\x1b[0;32;42m"},
      {"@X23", "\x1b[0;36;42m"},
      {"@X24", "\x1b[0;31;42m"},
      {"@X25", "\x1b[0;35;42m"},
      {"@X26", "\x1b[0;33;42m"},
      {"@X27", "\x1b[0;37;42m"},
      {"@X28", "\x1b[1;30;42m"},
      {"@X29", "\x1b[1;34;42m"},
      {"@X2A", "\x1b[1;32;42m"},
      {"@X2B", "\x1b[1;36;42m"},
      {"@X2C", "\x1b[1;31;42m"},
      {"@X2D", "\x1b[1;35;42m"},
      {"@X2E", "\x1b[1;33;42m"},
      {"@X2F", "\x1b[0;1;42m"},
      {"@X30", "\x1b[0;30;46m"},
      {"@X31", "\x1b[0;34;46m"},
      {"@X32", "\x1b[0;32;46m"},
      {"@X33", "\x1b[0;36;46m"},
      {"@X34", "\x1b[0;31;46m"},
      {"@X35", "\x1b[0;35;46m"},
      {"@X36", "\x1b[0;33;46m"},
      {"@X37", "\x1b[0;37;46m"},
      {"@X38", "\x1b[1;30;46m"},
      {"@X39", "\x1b[1;34;46m"},
      {"@X3A", "\x1b[1;32;46m"},
      {"@X3B", "\x1b[1;36;46m"},
      {"@X3C", "\x1b[1;31;46m"},
      {"@X3D", "\x1b[1;35;46m"},
      {"@X3E", "\x1b[1;33;46m"},
      {"@X3F", "\x1b[0;1;46m"},
      {"@X40", "\x1b[0;30;41m"},
      {"@X41", "\x1b[0;34;41m"},
      {"@X42", "\x1b[0;32;41m"},
      {"@X43", "\x1b[0;36;41m"},
      {"@X44", "\x1b[0;31;41m"},
      {"@X45", "\x1b[0;35;41m"},
      {"@X46", "\x1b[0;33;41m"},
      {"@X47", "\x1b[0;37;41m"},
      {"@X48", "\x1b[1;30;41m"},
      {"@X49", "\x1b[1;34;41m"},
      {"@X4A", "\x1b[1;32;41m"},
      {"@X4B", "\x1b[1;36;41m"},
      {"@X4C", "\x1b[1;31;41m"},
      {"@X4D", "\x1b[1;35;41m"},
      {"@X4E", "\x1b[1;33;41m"},
      {"@X4F", "\x1b[0;1;41m"},
      {"@X50", "\x1b[0;30;45m"},
      {"@X51", "\x1b[0;34;45m"},
      {"@X52", "\x1b[0;32;45m"},
      {"@X53", "\x1b[0;36;45m"},
      {"@X54", "\x1b[0;31;45m"},
      {"@X55", "\x1b[0;35;45m"},
      {"@X56", "\x1b[0;33;45m"},
      {"@X57", "\x1b[0;37;45m"},
      {"@X58", "\x1b[1;30;45m"},
      {"@X59", "\x1b[1;34;45m"},
      {"@X5A", "\x1b[1;32;45m"},
      {"@X5B", "\x1b[1;36;45m"},
      {"@X5C", "\x1b[1;31;45m"},
      {"@X5D", "\x1b[1;35;45m"},
      {"@X5E", "\x1b[1;33;45m"},
      {"@X5F", "\x1b[0;1;45m"},
      {"@X60", "\x1b[0;30;43m"},
      {"@X61", "\x1b[0;34;43m"},
      {"@X62", "\x1b[0;32;43m"},
      {"@X63", "\x1b[0;36;43m"},
      {"@X64", "\x1b[0;31;43m"},
      {"@X65", "\x1b[0;35;43m"},
      {"@X66", "\x1b[0;33;43m"},
      {"@X67", "\x1b[0;37;43m"},
      {"@X68", "\x1b[1;30;43m"},
      {"@X69", "\x1b[1;34;43m"},
      {"@X6A", "\x1b[1;32;43m"},
      {"@X6B", "\x1b[1;36;43m"},
      {"@X6C", "\x1b[1;31;43m"},
      {"@X6D", "\x1b[1;35;43m"},
      {"@X6E", "\x1b[1;33;43m"},
      {"@X6F", "\x1b[0;1;43m"},
      {"@X70", "\x1b[0;30;47m"},
      {"@X71", "\x1b[0;34;47m"},
      {"@X72", "\x1b[0;32;47m"},
      {"@X73", "\x1b[0;36;47m"},
      {"@X74", "\x1b[0;31;47m"},
      {"@X75", "\x1b[0;35;47m"},
      {"@X76", "\x1b[0;33;47m"},
      {"@X77", "\x1b[0;37;47m"},
      {"@X78", "\x1b[1;30;47m"},
      {"@X79", "\x1b[1;34;47m"},
      {"@X7A", "\x1b[1;32;47m"},
      {"@X7B", "\x1b[1;36;47m"},
      {"@X7C", "\x1b[1;31;47m"},
      {"@X7D", "\x1b[1;35;47m"},
      {"@X7E", "\x1b[1;33;47m"},
      {"@X7F", "\x1b[0;1;47m"},
      {"@X80", "\x1b[0;30m\x1b[5m"},
      {"@X81", "\x1b[0;34m\x1b[5m"},
      {"@X82", "\x1b[0;32m\x1b[5m"},
      {"@X83", "\x1b[0;36m\x1b[5m"},
      {"@X84", "\x1b[0;31m\x1b[5m"},
      {"@X85", "\x1b[0;35m\x1b[5m"},
      {"@X86", "\x1b[0;33m\x1b[5m"},
      {"@X87", "\x1b[0;37m\x1b[5m"},
      {"@X88", "\x1b[1;30m\x1b[5m"},
      {"@X89", "\x1b[0;34m\x1b[5m"},
      {"@X8A", "\x1b[0;32m\x1b[5m"},
      {"@X8B", "\x1b[0;36m\x1b[5m"},
      {"@X8C", "\x1b[0;31m\x1b[5m"},
      {"@X8D", "\x1b[0;35m\x1b[5m"},
      {"@X8E", "\x1b[0;33m\x1b[5m"},
      {"@X8F", "\x1b[0;37m\x1b[5m"},
      {"@X90", "\x1b[00m"},
      {"@X91", kBoard1},
      {"@X92", kBoard2},
      {"@X93", kBoard3},
      {"@X94", kBoard4},
  };
  // Nine first digits (0 to 8) with sixteen second digits make 144, and 90 to 94 add five.
  ASSERT_EQ(std::size(rows), 149u);
  // Both cases of the letters, because a lower-case second digit is still taken as part of a code
  // but has no row of its own.
  const std::string seconds = "0123456789ABCDEFabcdef";
  int removed = 0;
  for (char b = '0'; b <= '9'; ++b) {
    for (char f : seconds) {
      const std::string code = std::string("@X") + b + f;
      // Stays empty when no row matches, which is the expected result for a removed code.
      std::string expected;
      bool has_row = false;
      for (const Row& r : rows) {
        if (r.code == code) {
          expected = r.bytes;
          has_row = true;
        }
      }
      if (!has_row) ++removed;
      Session.AnsiColour = true;
      EXPECT_EQ(At("<" + code + ">"), "<" + expected + ">") << code;
      std::string lower = code;
      // Only the X may be in either case: "@x0F" equals "@X0F", whereas "@X0f" is removed.
      lower[1] = 'x';
      EXPECT_EQ(At("<" + lower + ">"), "<" + expected + ">") << lower;
      Session.AnsiColour = false;
      EXPECT_EQ(At("<" + code + ">"), "<>") << code;
    }
  }
  // 10 first digits times 22 second ones are 220 codes, less 149 rows. Of the 71, 60 end in a
  // lower-case letter and 11 are 95 to 9F.
  EXPECT_EQ(removed, 71);
}

// The first digit must be 0 to 9 and the second a hex digit; "@XA0" and "@X0G" fail this and stay
// as text, while the well-formed "@X95" is removed. Exactly two digits are read, so "@X1EAdd"
// leaves "Add" although its letters are hex digits too.
TEST_F(CodesTest, AtScan) {
  struct Case {
    const char* text;
    std::string on;
    std::string off;
  } cases[] = {
      {"@X0F", "\x1b[0m\x1b[1;37m", ""},
      {"@x0F", "\x1b[0m\x1b[1;37m", ""},
      {"@X0f", "", ""},
      {"@X95", "", ""},
      {"@X8C", "\x1b[0;31m\x1b[5m", ""},
      {"@X1F", "\x1b[0;1;44m", ""},
      {"@X1EAdd", "\x1b[1;33;44mAdd", "Add"},
      {"@X07@X1E", "\x1b[0m\x1b[0;37m\x1b[1;33;44m", ""},
      {"@XA0", "@XA0", "@XA0"},
      {"@X0G", "@X0G", "@X0G"},
      {"@Y07", "@Y07", "@Y07"},
      {"end@X0", "end@X0", "end@X0"},
      {"a@b@X07c", "a@b\x1b[0m\x1b[0;37mc", "a@bc"},
      {"@@X07", "@\x1b[0m\x1b[0;37m", "@"},
      {"@X93", "|07@X1F", ""},  // a board colour as stored, not scanned again
      {"@X9F@X90", "\x1b[00m", ""},
  };
  for (const Case& c : cases) {
    Session.AnsiColour = true;
    EXPECT_EQ(At(c.text), c.on) << c.text;
    Session.AnsiColour = false;
    EXPECT_EQ(At(c.text), c.off) << c.text;
  }
}

TEST_F(CodesTest, ExpansionIsCutAt255) {
  // 63 codes of 4 characters grow to 63 x 10 bytes.
  std::string text;
  for (int i = 0; i < 63; ++i) text += "@X1F";
  std::string out = At(text);
  EXPECT_EQ(out.size(), 255u);
  std::string full;
  for (int i = 0; i < 63; ++i) full += "\x1b[0;1;44m";
  // The cut counts bytes, not whole sequences: 28 sequences of nine bytes fill 252, and the last
  // three bytes are the start of the 29th.
  EXPECT_EQ(out, full.substr(0, 255));

  std::string pipes;
  // 85 codes of three characters are exactly 255 on the way in, so here only the growth can pass
  // the limit.
  for (int i = 0; i < 85; ++i) pipes += "|15";
  EXPECT_EQ(Pipe(pipes).size(), 255u);
}

// Through the whole path: the pipe step runs first, the @X step after the macros.
TEST_F(CodesTest, CodesOnTheLine) {
  WriteText("|07Hello @X1Fthere");
  EXPECT_EQ(Sent(), "\x1b[0;37mHello \x1b[0;1;44mthere");
  // The second Sent() is compared with this text alone, so it must return only what was written
  // since the first. The background codes carry no reset, which leaves the foreground as it was.
  WriteText("|41on blue|44on red");
  EXPECT_EQ(Sent(), "\x1b[44mon blue\x1b[41mon red");
  Session.AnsiColour = false;
  WriteText("|07Hello @X1Fthere");
  EXPECT_EQ(Sent(), "Hello there");
}

// Without a board configuration the kit's own colours stand in.
TEST_F(CodesTest, BoardColoursWithoutAConfiguration) {
  testing_support::TempDir dir;
  const char* old = getenv("PCEXPRESS");
  // Copied before setenv below, which may invalidate the pointer getenv returned; afterwards old
  // is only compared with null.
  std::string saved = old ? old : "";
  setenv("PCEXPRESS", dir.path().c_str(), 1);
  kit.Run([&] {
    kit::session::StartSession();
    // Set after StartSession, so that the flag is on for the two expansions whatever the start of
    // the session made of it.
    Session.AnsiColour = true;
    EXPECT_FALSE(Session.ConfigLoaded);
    // The same bytes as |07, |09, |15 and |01, in that order. EXPECT carries on after a failure,
    // so a wrong colour does not skip restoring the variable below.
    EXPECT_EQ(Pipe("|51|52|53|54"), "\x1b[0;37m\x1b[0;1;34m\x1b[0;1;37m\x1b[0;34m");
    EXPECT_EQ(At("@X91@X92@X93@X94"), "\x1b[0;37m\x1b[0;1;34m\x1b[0;1;37m\x1b[0;34m");
  });
  // A variable that was set but empty is put back as empty; one that was not set is removed again,
  // since the two are not the same to later tests in this process.
  if (old) {
    setenv("PCEXPRESS", saved.c_str(), 1);
  } else {
    unsetenv("PCEXPRESS");
  }
}

}  // namespace

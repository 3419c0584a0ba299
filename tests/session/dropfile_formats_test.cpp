// The text drop files' readers and time-left patch, from bytes alone.
#include "kit/session/dropfile_formats.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/drop_texts.h"

namespace {

using namespace kit::session;
using testing_support::ChainText;
using testing_support::Door32Text;
using testing_support::DoorSysText;
using testing_support::DorInfoText;
using testing_support::JoinLines;
using testing_support::TextCaller;

// Checks how drop files are recognised by name, parsed from text and patched with new minutes, all
// on strings in memory. Most tests build a caller's text with the shared text builders, pass it to
// ParseDropFile and compare either the fields or the message that DescribeFault makes of the
// result. The write-back tests send such text through PatchTimeLeft, and some parse the patched
// text again to prove that it still reads. The tests share no state, so each can run alone and in
// any order.
TEST(DropFileNames, FormatByNameWithoutRegardToCase) {
  struct Case {
    const char* name;
    std::optional<DropFormat> format;
    int64_t node;
  } cases[] = {
      {"DOOR32.SYS", DropFormat::Door32, -1},
      {"door32.sys", DropFormat::Door32, -1},
      {"Door.Sys", DropFormat::DoorSys, -1},
      {"CHAIN.TXT", DropFormat::ChainTxt, -1},
      {"DORINFO1.DEF", DropFormat::DorInfo, 1},
      {"dorinfo12.def", DropFormat::DorInfo, 12},
      {"PCEDOOR.DA3", DropFormat::PcExpress, 3},
      {"pcedoor.da7", DropFormat::PcExpress, 7},
      {"DORINFO.DEF", std::nullopt, 0},
      {"DORINFOX.DEF", std::nullopt, 0},
      {"PCEDOOR.DAX", std::nullopt, 0},
      {"PCEDOOR.DA12", std::nullopt, 0},
      {"EXPRESS.CF1", std::nullopt, 0},
      {"DOOR32.SYS.bak", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  // The rows without a format are near misses. DORINFO takes a node of several digits, so
  // dorinfo12.def is node 12, but PCEDOOR takes one digit, so PCEDOOR.DA12 matches nothing. A name
  // that matches but carries no node gives -1.
  for (const Case& c : cases) {
    std::optional<DropName> got = FormatOfName(c.name);
    // The assertion has to stop the test on a mismatch, because the lines below dereference both
    // optionals. When both are empty there is nothing more to compare, and the node of 0 in those
    // rows is not looked at.
    ASSERT_EQ(got.has_value(), c.format.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->format, *c.format) << c.name;
    EXPECT_EQ(got->node, c.node) << c.name;
  }
}

// Every format's lines mapped onto the fields, with each way of ending lines.
TEST(DropFileReaders, EachFormatMapsItsLines) {
  TextCaller c;
  struct Case {
    const char* what;
    DropFormat format;
    std::string text;
    DropFields want;
  };
  // Builds the expected fields of one row. Security 50, 45 minutes and ANSI on are the same for
  // every format, so they are set here and checked as literals in the loop. What differs is passed
  // in, with an empty string, 0 or -1 where the row's text gives no value.
  auto fields = [](std::string name, std::string real, std::string alias, std::string city,
                   std::string sysop, std::string board, int64_t screen, int64_t node,
                   DropLine line, int64_t baud) {
    DropFields f;
    f.name = name;
    f.real_name = real;
    f.alias = alias;
    f.city = city;
    f.sysop = sysop;
    f.board = board;
    f.security = 50;
    f.minutes = 45;
    f.ansi = true;
    f.screen_length = screen;
    // ParseDropFile is given the format and the text but no file name, so the digit in
    // DORINFO1.DEF cannot reach it. The DORINFO and CHAIN.TXT rows therefore expect -1, while
    // DOOR32.SYS and DOOR.SYS give node 12 from their own lines.
    f.node = node;
    f.line = line;
    f.baud = baud;
    return f;
  };
  // c keeps the builder's own line end, CR LF, and the two copies differ from it in nothing but
  // eol. Any other difference in the parsed fields would thus come from how the reader splits
  // lines.
  TextCaller lf = c, cr = c;
  lf.eol = "\n";
  cr.eol = "\r";
  // The 31-line DOOR.SYS row expects no alias and no sysop, so its name falls back to the real
  // name, "Ann Example". The 52-line row has an alias, and there the name is "ANNIE".
  std::vector<Case> cases = {
      {"DOOR32.SYS socket", DropFormat::Door32, Door32Text(c, 2, 5),
       fields("ANNIE", "Ann Example", "ANNIE", "", "", "", 0, 12, {LineKind::Handle, 5, 2}, 38400)},
      {"DOOR32.SYS local, LF", DropFormat::Door32, Door32Text(lf, 0, 0),
       fields("ANNIE", "Ann Example", "ANNIE", "", "", "", 0, 12, {LineKind::Local, 0, 1}, 38400)},
      {"DOOR.SYS 52 lines", DropFormat::DoorSys, DoorSysText(c, 2),
       fields("ANNIE", "Ann Example", "ANNIE", "Springfield", "Sam Sysop", "", 24, 12,
              {LineKind::ComPort, 2, 1}, 38400)},
      {"DOOR.SYS short form, CR", DropFormat::DoorSys, DoorSysText(cr, 0, 31),
       fields("Ann Example", "Ann Example", "", "Springfield", "", "", 24, 12,
              {LineKind::Local, 0, 1}, 38400)},
      {"DORINFO1.DEF", DropFormat::DorInfo, DorInfoText(c, 1),
       fields("Ann Example", "Ann Example", "", "Springfield", "Sam Sysop", "Test Board", 0, -1,
              {LineKind::ComPort, 1, 4}, 38400)},
      {"CHAIN.TXT remote, LF", DropFormat::ChainTxt, ChainText(lf, true, 3),
       fields("ANNIE", "Ann Example", "ANNIE", "", "Sam Sysop", "Test Board", 24, -1,
              {LineKind::ComPort, 3, 21}, 38400)},
      {"CHAIN.TXT local", DropFormat::ChainTxt, ChainText(c, false, 0),
       fields("ANNIE", "Ann Example", "ANNIE", "", "Sam Sysop", "Test Board", 24, -1,
              {LineKind::Local, 0, 21}, 38400)},
  };
  for (const Case& k : cases) {
    ParsedDropFile p = ParseDropFile(k.format, k.text);
    // A fault ends the test here with its wording, since the fields of a text that did not parse
    // mean nothing to the checks below.
    ASSERT_TRUE(p.ok) << k.what << ": " << DescribeFault("file", p);
    const DropFields& f = p.fields;
    EXPECT_EQ(f.name, k.want.name) << k.what;
    EXPECT_EQ(f.real_name, k.want.real_name) << k.what;
    EXPECT_EQ(f.alias, k.want.alias) << k.what;
    EXPECT_EQ(f.city, k.want.city) << k.what;
    EXPECT_EQ(f.sysop, k.want.sysop) << k.what;
    EXPECT_EQ(f.board, k.want.board) << k.what;
    EXPECT_EQ(f.security, 50) << k.what;
    EXPECT_EQ(f.minutes, 45) << k.what;
    EXPECT_TRUE(f.ansi) << k.what;
    EXPECT_EQ(f.screen_length, k.want.screen_length) << k.what;
    EXPECT_EQ(f.node, k.want.node) << k.what;
    EXPECT_EQ(f.line.kind, k.want.line.kind) << k.what;
    EXPECT_EQ(f.line.number, k.want.line.number) << k.what;
    EXPECT_EQ(f.line.source_line, k.want.line.source_line) << k.what;
    EXPECT_EQ(f.baud, k.want.baud) << k.what;
  }
}

// Trailing blanks go, leading blanks of numbers are allowed, a Ctrl-Z ends the text,
// and the colour flags read as the formats write them.
TEST(DropFileReaders, BlanksCtrlZAndFlags) {
  // Numbers here have blanks before them, after them or both: "2  ", " 5" and "  20 " must all
  // read. The text after the Ctrl-Z would be a twelfth line if the reader went past it.
  std::string text =
      "2  \r\n 5\r\n38400\r\nBBS\r\n1\r\nReal Name   \r\nHandle\t\r\n  20 \r\n"
      "  30\r\n0\r\n  300\r\n\x1Agarbage\r\n";
  ParsedDropFile p = ParseDropFile(DropFormat::Door32, text);
  ASSERT_TRUE(p.ok) << DescribeFault("DOOR32.SYS", p);
  EXPECT_EQ(p.fields.alias, "Handle");
  EXPECT_EQ(p.fields.real_name, "Real Name");
  EXPECT_EQ(p.fields.security, 20);
  EXPECT_EQ(p.fields.minutes, 30);
  EXPECT_EQ(p.fields.node, 300) << "a node of three digits";
  EXPECT_FALSE(p.fields.ansi);

  TextCaller c;
  // With the alias empty both formats must fall back to the real name for the session's name. The
  // same caller has ANSI off, so one setup covers the "no colour" form of each format as well.
  c.alias = "";
  c.ansi = false;
  p = ParseDropFile(DropFormat::Door32, Door32Text(c, 1, 4));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.fields.name, "Ann Example") << "no alias: the real name";
  p = ParseDropFile(DropFormat::DoorSys, DoorSysText(c, 1));
  ASSERT_TRUE(p.ok);
  EXPECT_FALSE(p.fields.ansi) << "NG";
  EXPECT_EQ(p.fields.name, "Ann Example");
}

TEST(DropFileReaders, FaultsNameTheLineAndWhatIsWrong) {
  TextCaller c;
  // Swaps line n, counted from 1, for other text and leaves its line end in place. For n = 9 the
  // loop steps over eight CR LF pairs, and the next pair found marks the end of the line. The text
  // must use CR LF and have at least n lines, or the searches find nothing and the offsets are
  // meaningless.
  auto replace_line = [](std::string text, int n, const std::string& with) {
    size_t start = 0;
    for (int i = 1; i < n; ++i) start = text.find("\r\n", start) + 2;
    size_t end = text.find("\r\n", start);
    return text.replace(start, end - start, with);
  };
  auto first_lines = [](const std::string& text, int n) {
    size_t end = 0;
    for (int i = 0; i < n; ++i) end = text.find("\r\n", end) + 2;
    return text.substr(0, end);
  };
  // Some rows look alike but test different limits. "99999999999" is all digits and would fit 64
  // bits, yet it is refused as a node. A text that starts with Ctrl-Z counts as empty, even though
  // bytes follow. The CHAIN.TXT row shows that the message quotes the line with its leading
  // blanks.
  struct Case {
    DropFormat format;
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {DropFormat::Door32, "DOOR32.SYS", replace_line(Door32Text(c, 2, 5), 9, "abc"),
       "DOOR32.SYS line 9: \"abc\" is not a number"},
      {DropFormat::Door32, "DOOR32.SYS", first_lines(Door32Text(c, 2, 5), 10),
       "DOOR32.SYS line 11: missing (the file has 10 lines)"},
      {DropFormat::Door32, "DOOR32.SYS", "", "DOOR32.SYS: the file is empty"},
      {DropFormat::Door32, "DOOR32.SYS", "\x1A\r\n", "DOOR32.SYS: the file is empty"},
      {DropFormat::Door32, "DOOR32.SYS", replace_line(Door32Text(c, 2, 5), 1, "7"),
       "DOOR32.SYS line 1: comm type \"7\" is not 0 (local), 1 (serial) or 2 (socket)"},
      {DropFormat::Door32, "DOOR32.SYS", replace_line(Door32Text(c, 2, 5), 11, "99999999999"),
       "DOOR32.SYS line 11: \"99999999999\" is not a number"},
      {DropFormat::DoorSys, "DOOR.SYS", replace_line(DoorSysText(c, 1), 1, "LPT1:"),
       "DOOR.SYS line 1: \"LPT1:\" is not a COM port (COM0 for local, COM1 to COM8)"},
      {DropFormat::DoorSys, "DOOR.SYS", replace_line(DoorSysText(c, 1), 18, "12.5"),
       "DOOR.SYS line 18: \"12.5\" is not a number"},
      {DropFormat::DoorSys, "DOOR.SYS", first_lines(DoorSysText(c, 1), 20),
       "DOOR.SYS line 21: missing (the file has 20 lines)"},
      {DropFormat::DorInfo, "DORINFO1.DEF", replace_line(DorInfoText(c, 1), 12, "lots"),
       "DORINFO1.DEF line 12: \"lots\" is not a number"},
      {DropFormat::DorInfo, "DORINFO1.DEF", replace_line(DorInfoText(c, 1), 5, "FAST"),
       "DORINFO1.DEF line 5: \"FAST\" does not start with a speed"},
      {DropFormat::ChainTxt, "CHAIN.TXT", replace_line(ChainText(c, true, 1), 16, "  12:00"),
       "CHAIN.TXT line 16: \"  12:00\" is not a number"},
      {DropFormat::ChainTxt, "CHAIN.TXT", "1\r\n",
       "CHAIN.TXT line 2: missing (the file has 1 line)"},
  };
  for (const Case& k : cases) {
    ParsedDropFile p = ParseDropFile(k.format, k.text);
    EXPECT_FALSE(p.ok) << k.want;
    // The whole message is compared, not a part of it, so the line number, the quoting and even "1
    // line" against "10 lines" are fixed by these rows.
    EXPECT_EQ(DescribeFault(k.name, p), k.want);
  }
}

// DOOR32.SYS line 2 never makes the file unreadable: a handle that is no descriptor
// is noted for the session to judge, and comm type 0 leaves the line unread.
TEST(DropFileReaders, Door32LineTwoIsNotedNotRefused) {
  struct Case {
    const char* line2;
    // The limit is that of a 32-bit int: 2147483647 is accepted and 2147483648 is not. Rows that
    // are not a descriptor expect 0 here, so a partly read value must not be left behind.
    int64_t number;        // the descriptor, when line 2 is one
    const char* unusable;  // for comm types 1 and 2
  } cases[] = {
      {"5", 5, ""},
      {"  7", 7, ""},
      {"0", 0, ""},
      {"2147483647", 2147483647, ""},
      {"-1", 0, "\"-1\" is not a descriptor"},
      {"", 0, "\"\" is not a descriptor"},
      {"socket", 0, "\"socket\" is not a descriptor"},
      {"2147483648", 0, "\"2147483648\" is not a descriptor"},
      {"99999999999", 0, "\"99999999999\" is not a descriptor"},
  };
  TextCaller c;
  for (const Case& k : cases) {
    for (int comm : {0, 1, 2}) {
      SCOPED_TRACE(std::string(k.line2) + " comm type " + std::to_string(comm));
      std::string text = Door32Text(c, comm, 0);
      text.replace(text.find("\r\n") + 2, 1, k.line2);
      ParsedDropFile p = ParseDropFile(DropFormat::Door32, text);
      ASSERT_TRUE(p.ok) << DescribeFault("DOOR32.SYS", p);
      EXPECT_EQ(p.fields.alias, "ANNIE");
      EXPECT_NE(PatchTimeLeft(DropFormat::Door32, text, 7), text) << "its time is handed back";
      const DropLine& line = p.fields.line;
      if (comm == 0) {
        EXPECT_EQ(line.kind, LineKind::Local);
        EXPECT_EQ(line.unusable, "");
        continue;
      }
      EXPECT_EQ(line.kind, LineKind::Handle);
      EXPECT_EQ(line.number, k.number);
      EXPECT_EQ(line.unusable, k.unusable);
      if (*k.unusable) {
        EXPECT_EQ(DescribeLineFault("DOOR32.SYS", line),
                  std::string("DOOR32.SYS line 2: ") + k.unusable);
      }
    }
  }
}

// Only the time fields change, each in its own form; line ends stay as they were.
TEST(DropFileWriteBack, OnlyTheTimeFieldsChange) {
  TextCaller c, lf;
  lf.eol = "\n";
  // The expected text is built afresh for a caller with 7 minutes instead of being edited.
  // Comparing it whole catches any byte that the patch moved or reformatted outside the time
  // fields.
  TextCaller later = c, later_lf = lf;
  later.minutes = later_lf.minutes = 7;
  struct Case {
    DropFormat format;
    std::string before, after;
  } cases[] = {
      {DropFormat::Door32, Door32Text(c, 2, 5), Door32Text(later, 2, 5)},
      {DropFormat::Door32, Door32Text(lf, 2, 5), Door32Text(later_lf, 2, 5)},
      {DropFormat::DoorSys, DoorSysText(c, 1), DoorSysText(later, 1)},
      {DropFormat::DoorSys, DoorSysText(lf, 1, 31), DoorSysText(later_lf, 1, 31)},
      {DropFormat::DorInfo, DorInfoText(c, 1), DorInfoText(later, 1)},
      {DropFormat::ChainTxt, ChainText(c, true, 1), ChainText(later, true, 1)},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(PatchTimeLeft(k.format, k.before, 7), k.after) << k.before;
  }
  // The seconds keep their width and decimals; a number wider than the field grows it.
  EXPECT_NE(
      PatchTimeLeft(DropFormat::ChainTxt, ChainText(c, true, 1), 7).find("\r\n     420.00\r\n"),
      std::string::npos);
  // 9999999 minutes are 599999940 seconds, which take 12 characters with the decimals. The field
  // was 11 wide, as the 420.00 above with its five blanks shows, so nothing may be cut off.
  EXPECT_NE(PatchTimeLeft(DropFormat::ChainTxt, ChainText(c, true, 1), 9999999)
                .find("\r\n599999940.00\r\n"),
            std::string::npos);
  // Never below 0; trailing blanks and what follows a Ctrl-Z are kept.
  std::string blanks =
      JoinLines({"0", "0", "0", "B", "1", "R", "A", "10", "45  ", "1", "1"}, "\r\n");
  EXPECT_EQ(
      PatchTimeLeft(DropFormat::Door32, blanks + "\x1Atail", -3),
      JoinLines({"0", "0", "0", "B", "1", "R", "A", "10", "0  ", "1", "1"}, "\r\n") + "\x1Atail");
  // Bytes that do not read are handed back unchanged.
  EXPECT_EQ(PatchTimeLeft(DropFormat::Door32, "junk", 5), "junk");
}

// Minutes more than the fields can hold are stored as the most they hold, so that
// the file still reads: a seconds field as seconds of 32 bits.
TEST(DropFileWriteBack, MinutesBeyondTheFieldsAreTheMost) {
  TextCaller c;
  // Multiplying this by 60 would overflow 64 bits, so the rows that use it also require the
  // minutes to be limited before they are turned into seconds.
  constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();
  struct Case {
    DropFormat format;
    std::string text;
    // 35791394 minutes are 2147483640 seconds, and one minute more would pass 2147483647. DOOR.SYS
    // holds both units, so 40000000 minutes, which its minutes line alone could hold, are lowered
    // there too and the two lines keep agreeing.
    int64_t minutes, stored;
    const char* line;  // the patched time line, line ends around it
  } cases[] = {
      {DropFormat::Door32, Door32Text(c, 2, 5), 3000000000, 2147483647, "\r\n2147483647\r\n"},
      {DropFormat::DorInfo, DorInfoText(c, 1), kHuge, 2147483647, "\r\n2147483647\r\n"},
      {DropFormat::DoorSys, DoorSysText(c, 1), 40000000, 35791394,
       "\r\n2147483640\r\n35791394\r\n"},
      {DropFormat::ChainTxt, ChainText(c, true, 1), kHuge, 35791394, "\r\n2147483640.00\r\n"},
  };
  for (const Case& k : cases) {
    std::string patched = PatchTimeLeft(k.format, k.text, k.minutes);
    EXPECT_NE(patched.find(k.line), std::string::npos) << patched;
    ParsedDropFile p = ParseDropFile(k.format, patched);
    ASSERT_TRUE(p.ok) << DescribeFault("file", p);
    EXPECT_EQ(p.fields.minutes, k.stored) << k.line;
  }
}

// Bytes changed at random never make a reader fail other than by a fault, and a
// file that reads is patched into one that reads with the new minutes.
TEST(DropFileReaders, MutatedBytesReadOrFault) {
  TextCaller c;
  const std::pair<DropFormat, std::string> seeds[] = {
      {DropFormat::Door32, Door32Text(c, 2, 5)},
      {DropFormat::DoorSys, DoorSysText(c, 1)},
      {DropFormat::DorInfo, DorInfoText(c, 1)},
      {DropFormat::ChainTxt, ChainText(c, true, 1)},
  };
  // Digits, signs, line ends, Ctrl-Z and the letters of "COM:" are what the readers act on, so
  // edits hit their decisions often. The literal is split because a hex escape takes every hex
  // digit after it: "\x1Aabc" would be one escape and not four characters.
  const char alphabet[] =
      "0123456789 -.\r\n\x1A"
      "abcCOM:";
  // The fixed seed gives the same edits on each run, so a failing text can be produced again.
  // Adding or removing a call to rng() changes every text after it.
  std::mt19937 rng(12);
  for (const auto& [format, seed] : seeds) {
    for (int round = 0; round < 2000; ++round) {
      std::string text = seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      // An erase can shorten the text by up to eight bytes, and rng() % text.size() would divide
      // by zero on an empty one, so this is tested before each edit and not just once.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0:
            // The size less one leaves out the literal's closing NUL, which would otherwise be
            // picked now and then.
            text[at] = alphabet[rng() % (sizeof alphabet - 1)];
            break;
          case 1:
            text.erase(at, 1 + rng() % 8);
            break;
          default:
            text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
            break;
        }
      }
      ParsedDropFile p = ParseDropFile(format, text);
      // A fault is a proper outcome for damaged text, but it must say something. Only texts that
      // still read go on to the patch, where the result must read again with exactly 3 minutes.
      if (!p.ok) {
        EXPECT_FALSE(p.fault.empty());
        continue;
      }
      ParsedDropFile again = ParseDropFile(format, PatchTimeLeft(format, text, 3));
      ASSERT_TRUE(again.ok) << text;
      EXPECT_EQ(again.fields.minutes, 3) << text;
    }
  }
}

}  // namespace

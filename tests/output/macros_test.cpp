/*
 * Checks how @NAME@ macros in output text turn into session data, by calling ExpandMacros directly
 * and, where the order of sending matters, through WriteText and WriteLine. The fixture opens a
 * remote session on the fake line, then fills the shared DoorInfo, BoardConfig and Session
 * records, and tests override single fields before expanding. Conference names and call counts
 * come from files instead, which the tests write into a temporary directory that Session.BBSPath
 * points to. Sent() empties the line at each call, so an expectation covers just the bytes sent
 * since the previous one.
 */
#include "kit/output/macros.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/output/output.h"
#include "kit/session/dropfiles.h"
#include "tests/output/output_fixture.h"
#include "tests/support/process.h"

namespace {

using namespace kit::output;
using kit::base::BoardConfig;
using kit::base::DoorInfo;
using kit::base::Session;
namespace di = kit::base::di;
namespace bc = kit::base::bc;

class MacrosTest : public output_tests::OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    // This global outlives a test, and expansion keeps its old value when CONFER.CFG cannot be
    // opened, so a name left by an earlier test would show up here.
    ConferenceName.clear();
    Session.BBSPath = dir.path() + "/";
    DoorInfo.SetStr(di::kUserName, di::kUserNameRoom, "JOHN DOE");
    DoorInfo.SetStr(di::kLocation, di::kLocationRoom, "Springfield");
    DoorInfo.SetStr(di::kPhone, di::kPhoneRoom, "555-0100");
    DoorInfo.SetStr(di::kLastTime, di::kLastTimeRoom, "21:15");
    DoorInfo.SetStr(di::kLastDate, di::kLastDateRoom, "03-04-96");
    DoorInfo.SetWord(di::kMsgsPosted, 11);
    DoorInfo.SetWord(di::kMsgsReceived, 12);
    // 65535, like the 40000 of kTopUpCps below, does not fit a signed 16-bit number; the expected
    // texts hold only if these words are printed unsigned.
    DoorInfo.SetWord(di::kSecLevel, 65535);
    DoorInfo.SetWord(di::kLastConf, 14);
    DoorInfo.SetWord(di::kCalls, 15);
    DoorInfo.SetWord(di::kUploads, 16);
    DoorInfo.SetWord(di::kDownloads, 17);
    DoorInfo.SetWord(di::kRatio, 18);
    DoorInfo.SetWord(di::kRatioType, 2);
    DoorInfo.SetWord(di::kComputerType, 2);
    DoorInfo.SetWord(di::kTimeDay, 21);
    DoorInfo.SetLong(di::kDownBytesDay, 70000);
    DoorInfo.SetLong(di::kUploadTotal, -5);
    // The lowest 32-bit value has no positive counterpart, so a conversion that drops the sign by
    // negating would fail on it.
    DoorInfo.SetLong(di::kDownloadTotal, INT32_MIN);
    DoorInfo.SetWord(di::kTopUpCps, 40000);
    DoorInfo.SetWord(di::kTopDownCps, 23);
    DoorInfo.SetLong(di::kBaud, 38400);
    DoorInfo.SetByte(di::kBbsNode, 3);
    // Stored as the word 65534 but expected as "-2": the minutes left are read as signed, unlike
    // the other words.
    DoorInfo.SetWord(di::kMinutes, static_cast<uint16_t>(-2));
    BoardConfig.SetStr(bc::kBoardName, bc::kBoardNameRoom, "QOR Board");
    BoardConfig.SetStr(bc::kSysopName, bc::kSysopNameRoom, "The Sysop");
    BoardConfig.SetStr(bc::kBoardLocation, bc::kBoardLocationRoom, "Shelbyville");
    // The computer types are consecutive slots of kComputerTypeRoom bytes counted from 0, so
    // kComputerType 2 above selects this one.
    BoardConfig.SetStr(bc::kComputerTypes + 2 * bc::kComputerTypeRoom, bc::kComputerTypeRoom,
                       "IBM PC/AT");
  }

  // ExpandMacros changes its argument in place; taking the text by value lets the tests pass
  // literals and get the result back.
  static std::string Expand(std::string text) {
    ExpandMacros(text);
    return text;
  }

  void SetName(const std::string& name) { DoorInfo.SetStr(di::kUserName, di::kUserNameRoom, name); }

  // CONFER.CFG with one record per name.
  void WriteConferences(const std::vector<std::string>& names,
                        const std::string& file = "CONFER.CFG") {
    std::string bytes;
    for (const std::string& n : names) {
      // A record is 718 bytes: the name's length in byte 0, then the name, then zeros. The replace
      // swaps equal lengths, so the size stays 718 and the second record starts at offset 718.
      std::string rec(718, '\0');
      rec[0] = static_cast<char>(n.size());
      rec.replace(1, n.size(), n);
      // A nonzero last byte exposes a wrong record size: with a step of 717, the second record
      // would begin with this 'z' as its length.
      rec[717] = 'z';
      bytes += rec;
    }
    dir.Write(file, bytes);
  }

  // BBS.DAT with a first record holding the two call counts.
  void WriteBbsDat(uint32_t total, uint16_t today) {
    // Two records of 139 bytes, with a filler that turns a read at a wrong offset into a visibly
    // wrong number. The total lies low byte first in bytes 0 to 3, today's count in bytes 17 and
    // 18: 40000 is 0x9C40, stored as 40 9C.
    std::string rec(139 * 2, '\x55');
    for (int i = 0; i < 4; ++i) rec[i] = static_cast<char>(total >> (8 * i));
    rec[17] = static_cast<char>(today);
    rec[18] = static_cast<char>(today >> 8);
    dir.Write("BBS.DAT", rec);
  }

  // The test framework builds a new fixture object for each test, so files written by one test are
  // not seen by the next.
  testing_support::TempDir dir;
};

TEST_F(MacrosTest, EveryMacroGivesItsValue) {
  WriteBbsDat(123456, 40000);
  WriteConferences({"General", "Sysops"});
  DoorInfo.SetByte(di::kConference, 2);
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"@USERNAME@", "JOHN DOE"},
      {"@LOCATION@", "Springfield"},
      {"@BOARDNAME@", "QOR Board"},
      {"@SYSOP@", "The Sysop"},
      {"@BBSLOCATION@", "Shelbyville"},
      {"@KITVERSION@", "2.67"},
      {"@SECLEVELS@", "65535"},
      {"@PHONENR@", "555-0100"},
      {"@LASTTIME@", "21:15"},
      {"@LASTDATE@", "03-04-96"},
      {"@LASTCONF@", "14"},
      {"@MPOSTED@", "11"},
      {"@MRECIVED@", "12"},
      {"@UPS@", "16"},
      {"@DOWNS@", "17"},
      {"@RATIO@", "18"},
      {"@RATIOTYPE@", "bytes only"},
      {"@COMPUTERTYPE@", "IBM PC/AT"},
      {"@TIMEDAY@", "21"},
      {"@TOPUPCPS@", "40000"},
      {"@TOPDOWNCPS@", "23"},
      {"@DOWNBDAY@", "70000"},
      {"@UPK@", "-5"},
      {"@DOWNK@", "-2147483648"},
      {"@CONFNAME@", "Sysops"},
      {"@CALLS@", "15"},
      {"@TIMELEFT@", "-2"},
      {"@DATE@", "Tue 1996-03-05"},
      {"@TIME@", "12:00:00"},
      {"@NODENR@", "3"},
      {"@TOTALSCALLS@", "123456"},
      {"@TODAYCALLS@", "40000"},
      {"@BAUD@", "38400"},
      {"@MOREOFF@", ""},
      {"@MOREON@", ""},
      {"@CLS@", ""},
  };
  // The brackets show that the text on both sides survives and make an empty value visible, as
  // "<>".
  for (const Case& c : cases) {
    EXPECT_EQ(Expand(std::string("<") + c.text + ">"), std::string("<") + c.value + ">") << c.text;
  }
  // Local mode wins over the stored rate: kBaud still holds 38400.
  Session.LocalMode = true;
  EXPECT_EQ(Expand("@BAUD@"), "Local");
}

TEST_F(MacrosTest, RatioTypesAndComputerTypes) {
  const char* ratio[] = {"files+bytes", "files only", "bytes only", "disabled", ""};
  // Type 4 lies past the four named types and gives an empty text, not an error.
  for (uint16_t t = 0; t < 5; ++t) {
    DoorInfo.SetWord(di::kRatioType, t);
    EXPECT_EQ(Expand("@RATIOTYPE@"), ratio[t]) << t;
  }
  BoardConfig.SetStr(bc::kComputerTypes, bc::kComputerTypeRoom, "Amiga");
  // Slot 34 is the highest that gives a name; 35 and 65535 must come out empty rather than read
  // beyond the table.
  BoardConfig.SetStr(bc::kComputerTypes + 34 * bc::kComputerTypeRoom, bc::kComputerTypeRoom,
                     "Last");
  const struct {
    uint16_t t;
    const char* name;
  } types[] = {{0, "Amiga"}, {2, "IBM PC/AT"}, {34, "Last"}, {35, ""}, {65535, ""}};
  for (const auto& c : types) {
    DoorInfo.SetWord(di::kComputerType, c.t);
    EXPECT_EQ(Expand("@COMPUTERTYPE@"), c.name) << c.t;
  }
}

// Names match in either case, but @CLREOL@ only in capitals and only once per text; a second one
// counts as unknown. An unknown name ends the scan, so what follows stays as written: in
// "@X0FHello @USERNAME@" the text between the first two at signs is "X0FHello ", and the user name
// is never reached. In "@@UPS@" it is the empty name that stops it.
TEST_F(MacrosTest, ScanStopsAtTheFirstUnknownName) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Hello @USERNAME@!", "Hello JOHN DOE!"},
      {"Hello @username@!", "Hello JOHN DOE!"},
      {"@UserName@ and @kitVersion@", "JOHN DOE and 2.67"},
      {"@UPS@ rest of the text", "16 rest of the text"},
      {"@KITVERSION@@KITVERSION@", "2.672.67"},
      {"@MOREON@Text", "Text"},
      {"@X0FHello @USERNAME@", "@X0FHello @USERNAME@"},
      {"mail me@home @TIME@", "mail me@home @TIME@"},
      {"@TIME@ @BOGUS@ @TIME@", "12:00:00 @BOGUS@ @TIME@"},
      {"@CLREOL@x@CLREOL@", "\x1b[0Kx@CLREOL@"},
      {"a@CLREOL@@UPS@", "a\x1b[0K16"},
      {"@clreol@@UPS@", "@clreol@@UPS@"},
      {"@UPS@ @", "16 @"},
      {"@UPS@ @USERNAME", "16 @USERNAME"},
      {"@@UPS@", "@@UPS@"},
      {"@ABCDEFGHIJKLMNOPQRSTU@UPS@", "@ABCDEFGHIJKLMNOPQRSTU@UPS@"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.expected) << c.text;
}

// What a value holds is never taken for a macro: the scan goes on after it.
TEST_F(MacrosTest, ValuesHoldingAnAtSignAreNotScanned) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"@USERNAME@", "Hi @USERNAME@, it is @TIME@", "Hi @USERNAME@, it is 12:00:00"},
      {"@CLS@@CLS@", "@USERNAME@@KITVERSION@", "@CLS@@CLS@2.67"},
      {"JO@N", "@USERNAME@ @KITVERSION@", "JO@N 2.67"},
      {"@", "@USERNAME@@UPS@", "@16"},
  };
  // With the name "@", "@USERNAME@@UPS@" must give "@16"; a scan resuming at the inserted value
  // would meet "@@" and stop there.
  for (const Case& c : cases) {
    SetName(c.name);
    EXPECT_EQ(Expand(c.text), c.expected) << c.name;
  }
  EXPECT_EQ(Sent(), "") << "a name holding @CLS@ clears nothing";
}

TEST_F(MacrosTest, ValuesMeetTheLaterCodeSteps) {
  // The inserted value still passes through the @X colour step, so a name can set a colour, but
  // not through the pipe step: its |07 is sent as plain text.
  SetName("@X1EBOB|07");
  WriteText("Hi @USERNAME@");
  EXPECT_EQ(Sent(), "Hi \x1b[1;33;44mBOB|07");
  SetName("DOE");
  // To the macro scan @X0F starts an unknown name, which ends it before @USERNAME@; the colour
  // step still acts on the code afterwards.
  WriteText("@X0FHello @USERNAME@");
  EXPECT_EQ(Sent(), "\x1b[0m\x1b[1;37mHello @USERNAME@");
}

TEST_F(MacrosTest, ValuesAreCutAt255) {
  SetName(std::string(30, 'N'));
  // 240 characters and a name of 30 make 270; the cut at 255 keeps 15 of the name and drops
  // "tail".
  std::string text = std::string(240, 'x') + "@USERNAME@tail";
  EXPECT_EQ(Expand(text), std::string(240, 'x') + std::string(15, 'N'));
  // A value that reaches exactly 255 ends the text there.
  text = std::string(225, 'x') + "@USERNAME@@UPS@";
  EXPECT_EQ(Expand(text), std::string(225, 'x') + std::string(30, 'N'));
}

TEST_F(MacrosTest, ClsClearsTheScreenBeforeTheText) {
  // The clear is sent while the macros are expanded, before the text itself, so it comes ahead of
  // "Hello" although it stands behind it. Each occurrence clears once more.
  WriteText("Hello@CLS@ there");
  EXPECT_EQ(Sent(), "\x1b[2J\x1b[HHello there");
  WriteLine("@CLS@@CLS@x");
  EXPECT_EQ(Sent(), "\x1b[2J\x1b[H\x1b[2J\x1b[Hx\r\n");
}

TEST_F(MacrosTest, TimeAndDateTexts) {
  struct Case {
    int year, month, day, weekday, hour, minute, second;
    const char* time;
    const char* macro_date;
    const char* long_date;
  } cases[] = {
      {1996, 3, 5, 2, 9, 5, 7, "9:05:07", "Tue 1996-03-05", "Tuesday March 5, 1996"},
      {1996, 3, 5, 2, 14, 30, 0, "14:30:00", "Tue 1996-03-05", "Tuesday March 5, 1996"},
      {2000, 12, 31, 0, 0, 0, 0, "0:00:00", "Sun 2000-12-31", "Sunday December 31, 2000"},
      {2024, 1, 1, 1, 23, 59, 59, "23:59:59", "Mon 2024-01-01", "Monday January 1, 2024"},
      {1999, 9, 18, 6, 10, 0, 9, "10:00:09", "Sat 1999-09-18", "Saturday September 18, 1999"},
  };
  for (const Case& c : cases) {
    // The weekday counts from 0 for Sunday and the last field is hundredths. The hour is printed
    // without a leading zero, minutes and seconds with one: 9, 5, 7 gives "9:05:07".
    kit.clock.now = {c.year, c.month, c.day, c.weekday, c.hour, c.minute, c.second, 0};
    EXPECT_EQ(TimeText(), c.time);
    EXPECT_EQ(DateText(DateForm::Macro), c.macro_date);
    EXPECT_EQ(DateText(DateForm::Long), c.long_date);
    EXPECT_EQ(Expand("@DATE@ @TIME@"), std::string(c.macro_date) + " " + c.time);
  }
}

TEST_F(MacrosTest, ConferenceNameFromConferFile) {
  // The lower-case file name must be found as well as CONFER.CFG. Conferences count from 1, with 0
  // also giving the first record; 201 and 255 both give the third, while 200 is looked up as it is
  // and lies past the end.
  WriteConferences({"General", "Sysops", "Sixteen chars 16"}, "confer.cfg");
  struct Case {
    uint8_t number;
    const char* name;
  } cases[] = {{0, "General"},
               {1, "General"},
               {2, "Sysops"},
               {3, "Sixteen chars 16"},
               {201, "Sixteen chars 16"},
               {255, "Sixteen chars 16"},
               {200, ""}};
  for (const Case& c : cases) {
    DoorInfo.SetByte(di::kConference, c.number);
    if (c.number == 200) {
      // Past the end of the file: a record that cannot be read.
      try {
        Expand("@CONFNAME@");
        ADD_FAILURE() << "no run-time error";
      } catch (const kit::base::RunError& e) {
        EXPECT_EQ(e.number, 100);
      }
      continue;
    }
    EXPECT_EQ(Expand("[@CONFNAME@]"), std::string("[") + c.name + "]") << int(c.number);
  }
}

// A file that cannot be opened leaves the name as it was; a reader beside us does
// not stop the read, a writer's lock does.
TEST_F(MacrosTest, ConferenceFileThatCannotBeOpened) {
  DoorInfo.SetByte(di::kConference, 1);
  EXPECT_EQ(Expand("[@CONFNAME@]"), "[]");
  WriteConferences({"General"});
  EXPECT_EQ(Expand("[@CONFNAME@]"), "[General]");
  WriteConferences({"Renamed"});
  // A write lock needs a descriptor open for writing. The lock belongs to this open file, not to
  // the process, so it also conflicts with the kit's own open in the same process; an ordinary
  // process lock would not.
  int fd = open(dir.File("CONFER.CFG").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lk), 0);
  EXPECT_EQ(Expand("[@CONFNAME@]"), "[General]");
  // Setting a read lock on the same descriptor replaces the write lock, so the new name becomes
  // readable.
  lk.l_type = F_RDLCK;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lk), 0);
  EXPECT_EQ(Expand("[@CONFNAME@]"), "[Renamed]");
  close(fd);
  // An empty file does open, so the old name is not kept: the failed record read raises the error.
  dir.Write("CONFER.CFG", "");
  EXPECT_THROW(Expand("@CONFNAME@"), kit::base::RunError);
}

// The call counts are read afresh at every occurrence; a BBS.DAT that cannot be
// opened gives nothing and the scan goes on.
TEST_F(MacrosTest, CallCountsFromBbsDat) {
  EXPECT_EQ(Expand("[@TOTALSCALLS@/@TODAYCALLS@] @KITVERSION@"), "[/] 2.67");
  WriteBbsDat(123456, 7);
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "123456/7");
  // All bits set separates the two types: the total prints as signed, -1, and today's count as
  // unsigned, 65535.
  WriteBbsDat(0xFFFFFFFF, 65535);
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "-1/65535");
  // One byte short of a full record: the file opens, but the read fails.
  dir.Write("BBS.DAT", std::string(138, '\0'));
  try {
    WriteText("@TOTALSCALLS@");
    ADD_FAILURE() << "no run-time error";
  } catch (const kit::base::RunError& e) {
    EXPECT_EQ(e.number, 100);
  }
  // The error leaves WriteText during expansion, before any of the text is queued.
  EXPECT_EQ(Sent(), "");
}

}  // namespace

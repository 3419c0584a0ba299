#include "kit/session/error_report.h"
#include "kit/serial/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "kit/base/files.h"
#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/console/screen.h"
#include "kit/serial/port.h"
#include "kit/session/session.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/vterm_screen.h"
#include "tools/drop_writer.h"

namespace {

using namespace kit::base;
using namespace kit::session;
using kit::serial::Modem;
using kit::serial::Port;

std::string Rule(size_t n) { return std::string(n, '\xC4'); }

// Both location values as the report prints them.
std::string Where(uint16_t file, uint16_t line) {
  char where[16];
  std::snprintf(where, sizeof where, "%04X:%04X", file, line);
  return where;
}

// The report's text from the screen clear on, for a given error line.
std::string FramedReport(const std::string& error_line) {
  return "\x1b[2J\x1b[H\r\n\r\n\r\n"
         "  * VUDUdA has trapped a runtime error.\r\n"
         "\r\n"
         "  This is NOT a VUDUdA error, VUDUdA is just reporting the error so\r\n"
         "  you may inform the author of the error or take precautions not to\r\n"
         "  let an error in a door ruine your bbs.\r\n"
         "\r\n"
         "  " +
         Rule(7) + "[ ERROR INFORMATION ]" + Rule(37) + "\r\n" + error_line +
         "\r\n"
         "  " +
         Rule(65) +
         "\r\n"
         "\r\n"
         "\r\n";
}

// A row of the local screen, trailing blanks cut.
std::string ScreenRow(int row) {
  std::string s;
  for (int col = 1; col <= kit::console::TextScreen::kCols; ++col) {
    s += static_cast<char>(kit::console::Screen().At(col, row).ch);
  }
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

class ErrorReportTest : public ::testing::Test {
 protected:
  testing_support::KitFixture kit;
};

TEST_F(ErrorReportTest, ClassTextByNumber) {
  struct Case {
    uint8_t number;
    RunError where;
    const char* line;
  } cases[] = {
      {0, {0, 0xBEEF, 0x002A}, "  UNKNOWN ERROR: Unkown. at BEEF:002A"},
      {1, {1, 0x0001, 0x000A}, "  DOS ERROR: Unkown. at 0001:000A"},
      {2, {2, 0xABCD, 0xFFFF}, "  DOS ERROR: File not found at ABCD:FFFF"},
      {100, {100, 0, 0}, "  I/O ERROR: Disk read error, read past eof on Typed File at 0000:0000"},
      {106, {106, 0x1234, 0x0100}, "  I/O ERROR: Bad numeric format at 1234:0100"},
      {150, {150, 0x00FF, 0x0010}, "  CRITICAL ERROR: Disk is write-protected at 00FF:0010"},
      {162, {162, 0xC0DE, 0x0009}, "  CRITICAL ERROR: Hardware failure at C0DE:0009"},
      {200, {200, 0x0BAD, 0x0077}, "  FATAL ERROR: Division by zero at 0BAD:0077"},
      {207, {207, 0x7FFF, 0x8000}, "  FATAL ERROR: Bad floating point operation at 7FFF:8000"},
      {208, {208, 0x0002, 0x0003}, "  FATAL ERROR: Unkown. at 0002:0003"},
      {250, {250, 0x0FA0, 0x00FA}, "  UNKNOWN ERROR: Unkown. at 0FA0:00FA"},
      {255, {255, 0xFFFF, 0x0000}, "  UNKNOWN ERROR: Unkown. at FFFF:0000"},
  };
  kit.OpenRemote();
  for (const Case& c : cases) {
    kit.line.output.clear();
    Pending = {true, c.where};
    ErrorClassText(c.number);
    kit::serial::PushOutput(Port);
    EXPECT_EQ(kit.line.output, std::string(c.line) + "\r\n") << int(c.number);
  }
}

// The whole report on the caller's line: light grey on black first when the caller
// has colour, then the frame; the process still ends with 0 and no error pending.
TEST_F(ErrorReportTest, FramedReportEndsTheDoorWithExitCodeZero) {
  for (bool ansi : {true, false}) {
    kit.line = {};
    int line = 0;
    int code = kit.Run([&] {
      StartSession();
      kit.OpenRemote();
      Session.AnsiColour = ansi;
      line = __LINE__ + 1;
      KIT_RUN_ERROR(150);
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(Pending.pending);
    std::string expected = std::string(ansi ? "\x1b[0;37m\x1b[40m" : "") +
                           FramedReport("  CRITICAL ERROR: Disk is write-protected at " +
                                        Where(SourceHash(__FILE__), static_cast<uint16_t>(line)));
    EXPECT_EQ(kit.line.output, expected) << "ansi " << ansi;
    EXPECT_TRUE(kit.line.closed);
  }
}

// Faults of the program and failed checked file operations reach the report with
// their numbers; checked operations also carry the place that failed.
TEST_F(ErrorReportTest, FaultsAndFileErrorsBecomeRunTimeErrors) {
  testing_support::TempDir dir;
  dir.Write("EMPTY.DAT", "");
  int read_line = 0;
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string line;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); },
       "  FATAL ERROR: Heap overflow (Not enough memory to run) at 0000:0000"},
      {"index out of range", [] { (void)std::string("ab").at(5); },
       "  FATAL ERROR: Range check at 0000:0000"},
      {"overflow", [] { throw std::overflow_error("x"); },
       "  FATAL ERROR: Floating point overflow at 0000:0000"},
      {"underflow", [] { throw std::underflow_error("x"); },
       "  FATAL ERROR: Floating point underflow at 0000:0000"},
      {"another exception", [] { throw std::runtime_error("x"); },
       "  FATAL ERROR: Unkown. at 0000:0000"},
      {"read past the end",
       [&] {
         DosFile f;
         ASSERT_EQ(f.Open(dir.File("EMPTY.DAT"), Access::Read), 0);
         char b[4];
         read_line = __LINE__ + 1;
         f.CheckedReadExact(b, sizeof b);
       },
       "  I/O ERROR: Disk read error, read past eof on Typed File at "},
  };
  for (const Case& c : cases) {
    kit.line = {};
    int code = kit.Run([&] {
      StartSession();
      kit.OpenRemote();
      c.fault();
    });
    EXPECT_EQ(code, 0) << c.name;
    std::string line = c.line;
    if (line.ends_with(" at ")) {  // a checked operation names its own place
      line += Where(SourceHash(__FILE__), static_cast<uint16_t>(read_line));
    }
    EXPECT_NE(kit.line.output.find("\r\n" + line + "\r\n"), std::string::npos) << c.name << "\n"
                                                                               << kit.line.output;
  }
}

// In a local session the report goes to the local screen alone.
TEST_F(ErrorReportTest, LocalSessionShowsTheReportOnTheLocalScreen) {
  int code = kit.Run([] {
    StartSession();
    KIT_RUN_ERROR(2);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(kit.line.events.empty());
  EXPECT_EQ(ScreenRow(4), "  * VUDUdA has trapped a runtime error.");
  EXPECT_EQ(ScreenRow(10), "  " + Rule(7) + "[ ERROR INFORMATION ]" + Rule(37));
  EXPECT_TRUE(ScreenRow(11).starts_with("  DOS ERROR: File not found at ")) << ScreenRow(11);
  EXPECT_EQ(ScreenRow(12), "  " + Rule(65));
}

// The first row of the screen that holds text, or 0.
int FindRow(const testing_support::VtermScreen& screen, const std::string& text, int rows) {
  for (int row = 1; row <= rows; ++row) {
    if (screen.Row(row) == text) return row;
  }
  return 0;
}

// A remote caller lists the requests while the request file has become unreadable:
// the list ends in the framed report on the caller's screen and on the sysop's,
// the door ends with exit code 0 and both drop files are written back.
TEST(ErrorReportEndToEnd, UnreadableRequestFileEndsTheListInTheReport) {
  testing_support::TempDir bbs, work;
  tools::DemoCaller caller;
  caller.local_logon = false;
  bbs.Write("PCEDOOR.DA1", tools::MakeDoorInfo(caller));
  bbs.Write("EXPRESS.CF1", tools::MakeBoardConfig());
  const std::string config = bbs.Read("EXPRESS.CF1");
  // Stamped long ago, so a write-back shows in the modification time.
  for (const char* name : {"PCEDOOR.DA1", "EXPRESS.CF1"}) {
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, bbs.File(name).c_str(), old, 0), 0);
  }
  work.Write("QOR!REQ.DAT", "Ann\r\nGames\r\n\r\n\r\n\r\n\r\n\r\n");

  testing_support::DoorLaunch launch;
  launch.args = {"-N1"};
  launch.cwd = work.path();
  launch.env = {"PCEXPRESS=" + bbs.path(), "TERM=xterm", "LINES=", "COLUMNS="};
  launch.terminal_rows = 27;  // the sysop's terminal, 80x27
  testing_support::DoorProcess door(launch);

  ASSERT_TRUE(door.WaitFor("\x1b[13;31H\x1b[0;36m")) << "the menu waits for a key";
  ASSERT_EQ(unlink(work.File("QOR!REQ.DAT").c_str()), 0);
  ASSERT_EQ(mkdir(work.File("QOR!REQ.DAT").c_str(), 0755), 0);
  ASSERT_TRUE(door.Send("l"));
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.ExitCode(), 0);

  // The open of a directory fails as access denied, raised at the list's first read
  // in the request file's source (its line number is not pinned here).
  const std::string error_line =
      "  DOS ERROR: File access denied at " + Where(SourceHash("request_file.cpp"), 0).substr(0, 5);
  const std::string& sent = door.Received();
  const std::string grey = "\x1b[0;37m\x1b[40m";
  size_t report = sent.rfind(grey + "\x1b[2J");
  ASSERT_NE(report, std::string::npos) << sent;
  std::string tail = sent.substr(report + grey.size());
  ASSERT_TRUE(tail.find(error_line) != std::string::npos) << tail;
  std::string shown_line = tail.substr(tail.find(error_line), error_line.size() + 4);
  EXPECT_EQ(tail, FramedReport(shown_line)) << "the report is the last thing sent";

  testing_support::VtermScreen caller_screen;
  caller_screen.Feed(sent);
  EXPECT_EQ(caller_screen.Row(4), "  * VUDUdA has trapped a runtime error.");
  EXPECT_EQ(caller_screen.Row(11), shown_line);

  // The sysop's screen as the door left it just before it gave the terminal back.
  testing_support::VtermScreen local(27, 80);
  const std::string& terminal = door.Stdout();
  local.FeedTerminal(terminal.substr(0, terminal.find("\x1b[?1049l")));
  int top = FindRow(local, "  * VUDUdA has trapped a runtime error.", 27);
  ASSERT_GT(top, 0) << "the report is on the sysop's screen";
  EXPECT_EQ(local.Row(top + 6), "  " + Rule(7) + "[ ERROR INFORMATION ]" + Rule(37));
  EXPECT_EQ(local.Row(top + 7), shown_line);
  EXPECT_EQ(local.Row(top + 8), "  " + Rule(65));

  for (const char* name : {"PCEDOOR.DA1", "EXPRESS.CF1"}) {
    struct stat st {};
    ASSERT_EQ(stat(bbs.File(name).c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, 1000000000) << name << " was written back";
  }
  EXPECT_EQ(bbs.Read("EXPRESS.CF1"), config);
  EXPECT_EQ(bbs.Read("PCEDOOR.DA1").size(), 1704u);
}

}  // namespace

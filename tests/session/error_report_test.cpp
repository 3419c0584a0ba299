#include "kit/session/error_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "kit/console/screen.h"
#include "kit/serial/port.h"
#include "kit/session/files.h"
#include "kit/session/runtime.h"
#include "kit/session/session.h"
#include "kit/session/session_info.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"

namespace {

using namespace kit::session;

std::string Rule(size_t n) { return std::string(n, '\xC4'); }

// The report's text from the screen clear on, for a given error line.
std::string FramedReport(const std::string& error_line) {
  return "\x1b[2J\r\n\r\n\r\n"
         "  * VUDUdA has trapped a runtime error.\r\n"
         "\r\n"
         "  This is NOT a VUDUdA error, VUDUdA is just reporting the error so\r\n"
         "  you may inform the author of the error or take precautions not to\r\n"
         "  let an error in a door ruine your bbs.\r\n"
         "\r\n"
         "  " + Rule(7) + "[ ERROR INFORMATION ]" + Rule(37) + "\r\n" +
         error_line + "\r\n"
         "  " + Rule(65) + "\r\n"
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
    char where[16];
    std::snprintf(where, sizeof where, "%04X:%04X", SourceHash(__FILE__), line);
    std::string expected = std::string(ansi ? "\x1b[0;37m\x1b[40m" : "") +
                           FramedReport(std::string("  CRITICAL ERROR: Disk is write-protected at ") + where);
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
      char where[16];
      std::snprintf(where, sizeof where, "%04X:%04X", SourceHash(__FILE__), read_line);
      line += where;
    }
    EXPECT_NE(kit.line.output.find("\r\n" + line + "\r\n"), std::string::npos)
        << c.name << "\n" << kit.line.output;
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

}  // namespace

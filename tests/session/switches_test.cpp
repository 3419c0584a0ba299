/*
 * Drives the door's start-up with many command lines and compares the local console, the exit code
 * and the session's values with what each one should leave. Most tests run in process: the fixture
 * holds the arguments, the drop files and the fakes, and kit.Run calls StartSession and gives back
 * the exit code. The last test starts the door as a process of its own. Session values are global
 * and the fixture lasts through a whole table, so the loops clear what an earlier row could have
 * left before they run the next.
 */
#include "kit/session/switches.h"
#include "kit/serial/line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/output/output.h"
#include "kit/serial/port.h"
#include "kit/session/session.h"
#include "tests/support/env.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"
#include "tools/drop_writer.h"

namespace {

using namespace kit::base;
using namespace kit::session;
using kit::serial::Modem;
using kit::serial::Port;
using testing_support::TempDir;

// Must stand before kHelp, which copies it while being built: constants in one file are
// initialised in the order they are defined.
const std::string kRule23(23, '\xC4');

const std::string kHelp =
    "\r\n"
    " Valid command line switches for all doors written with VUDUdA Version 2.67\r\n"
    "\r\n"
    " -A  Force no ANSI color switch\r\n"
    " -C  Force no carrier checking switch\r\n"
    " -D  Force no direct screen writes switch\r\n"
    " -L  Force local mode switch\r\n"
    " -I  Force internal ansi emulation switch\r\n"
    " -N  Node number switch\r\n"
    " -T  Time limit override switch\r\n"
    " -Q  Local quiet mode switch\r\n"
    " -?  This help screen switch\r\n"
    "\r\n" +
    kRule23 + "[ VUDUdA door kit, version 2.67 ]" + kRule23 + "\r\n";

// Puts error_line between the fixed heading and the usage hint, with one blank line after it. The
// argument may hold a line end of its own, as when an option is named on the ERROR line and the
// message follows below.
std::string Abnormal(const std::string& error_line) {
  return "\r\nVUDUdA 2.67: Abnormal termination.\r\n" + error_line +
         "\r\n\r\nUse /? or -? for help with command line switches...\r\n\r\n";
}

const std::string kBadArgument =
    Abnormal("ERROR #1 Unknown or incorrect argument on command line.");
const std::string kBadNode =
    Abnormal("ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9");

// Which drop files of node 0 lie in the PCEXPRESS directory.
enum class Drops { None, LocalCaller, RemoteCaller };

// A kit with PCEXPRESS pointing at a temporary directory and a settable command line.
class SwitchesTest : public ::testing::Test {
 public:
  // Members are built in declaration order, so dir has its path before pcexpress uses it, and
  // pcexpress puts the variable back before dir is destroyed.
  SwitchesTest() : pcexpress("PCEXPRESS", dir.path()) {}

  // Fills storage completely before taking any pointer, since a later insertion could move the
  // strings and leave argv dangling. The name in front takes index 0, so {"-N4"} gives a count of
  // 2 with the switch at index 1. The pointers hold until the next call.
  void SetArgs(const std::vector<std::string>& args) {
    storage = {"qorreq"};
    storage.insert(storage.end(), args.begin(), args.end());
    argv.clear();
    for (std::string& s : storage) argv.push_back(s.data());
    SetCommandLine(static_cast<int>(argv.size()), argv.data());
  }

  // None writes nothing but also removes nothing, so a caller that needs an empty directory has to
  // clear it first. The 60 minutes here are the starting point for the 50 and 60 the tests expect
  // to read back.
  void WriteDrops(Drops drops) {
    if (drops == Drops::None) return;
    tools::DemoCaller caller;
    caller.minutes = 60;
    caller.ansi = true;
    caller.local_logon = drops == Drops::LocalCaller;
    dir.Write("PCEDOOR.DA0", tools::MakeDoorInfo(caller));
    dir.Write("EXPRESS.CF0", tools::MakeBoardConfig());
  }

  // Reads the word low byte first: 0x2C 0x01 gives 0x2C + 0x100 = 300. The casts to uint8_t keep a
  // byte above 0x7F from being sign-extended where char is signed. A record too short for the word
  // gives 0, which matches none of the values expected here.
  uint16_t MinutesWord() {
    std::string bytes = dir.Read("PCEDOOR.DA0");
    if (bytes.size() < di::kMinutes + 2) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[di::kMinutes]) |
                                 static_cast<uint8_t>(bytes[di::kMinutes + 1]) << 8);
  }

  testing_support::KitFixture kit;
  TempDir dir;
  testing_support::ScopedEnv pcexpress;
  std::vector<std::string> storage;
  std::vector<char*> argv;
};

// The command line through StartSession: what the local console shows, the exit
// code, and what the switches left in the session.
TEST_F(SwitchesTest, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    Drops drops;
    int code;
    // Compared in full with the plain output. Empty also means that StartSession has to return;
    // any text means that it must not.
    std::string out;
    // Called inside kit.Run, so what it does to the clock or the line happens before the door's
    // exit work.
    std::function<void(SwitchesTest&)> during;  // after StartSession returned
    // An int rather than a word, so that -1 lies outside every value the file can hold.
    int minutes_word = -1;                      // the word written back, when checked
  } cases[] = {
      {{"-N1", "-Q", "-?", "X"}, Drops::None, 0, kHelp, nullptr},
      {{"/q", "/?"}, Drops::None, 0, kHelp, nullptr},
      {{"X"}, Drops::None, 1, kBadArgument, nullptr},
      {{"-"}, Drops::None, 1, kBadArgument, nullptr},
      {{"-N1", ""}, Drops::None, 1, kBadArgument, nullptr},
      {{"X", "-?"}, Drops::None, 1, kBadArgument, nullptr},
      {{"-N3"}, Drops::None, 0, "", [](auto&) { EXPECT_EQ(Session.NodeNumber, 3); }},
      {{"/n3"}, Drops::None, 0, "", [](auto&) { EXPECT_EQ(Session.NodeNumber, 3); }},
      {{"-N:3"}, Drops::None, 2, kBadNode, nullptr},
      {{"-N5", "-NX"}, Drops::None, 0, "", [](auto&) { EXPECT_EQ(Session.NodeNumber, 0); }},
      // A bare -N selects node 0, whatever an earlier argument held.
      {{"-N7", "-N"}, Drops::None, 0, "", [](auto&) { EXPECT_EQ(Session.NodeNumber, 0); }},
      {{"-Z"}, Drops::None, 0, "", nullptr},
      {{"-D"}, Drops::None, 0, "", [](auto&) { EXPECT_FALSE(Session.DirectVideo); }},
      {{"-I"}, Drops::None, 0, "", [](auto&) { EXPECT_TRUE(Session.InternalAnsi); }},
      {{}, Drops::LocalCaller, 0, "", [](auto&) { EXPECT_TRUE(Session.AnsiColour); }},
      {{"-ANSI"}, Drops::LocalCaller, 0, "", [](auto&) { EXPECT_FALSE(Session.AnsiColour); }},
      {{},
       Drops::RemoteCaller,
       0,
       "",
       [](SwitchesTest& t) {
         EXPECT_FALSE(Session.LocalMode);
         EXPECT_FALSE(t.kit.line.events.empty()) << "the line was opened";
       }},
      {{"-L"},
       Drops::RemoteCaller,
       0,
       "",
       [](SwitchesTest& t) {
         EXPECT_TRUE(Session.LocalMode);
         EXPECT_TRUE(t.kit.line.events.empty()) << "a local session never opens the line";
       }},
      // Without the carrier test the session opens its line even with no carrier.
      {{"/c"},
       Drops::RemoteCaller,
       0,
       "",
       [](SwitchesTest& t) {
         // The loop takes the carrier down for this row, so the opened line shows that the test
         // was skipped and not passed.
         EXPECT_FALSE(Session.CarrierCheck);
         EXPECT_FALSE(Session.LocalMode);
         EXPECT_FALSE(t.kit.line.events.empty());
       }},
      // Ten minutes used: the time limit writes back 50, -T leaves the 60 as read.
      {{}, Drops::LocalCaller, 0, "", [](SwitchesTest& t) { t.kit.clock.Advance(600000); }, 50},
      {{"-T"},
       Drops::LocalCaller,
       0,
       "",
       [](SwitchesTest& t) {
         EXPECT_FALSE(Session.TimeLimitOn);
         t.kit.clock.Advance(600000);
       },
       60},
      {{"-Q"},
       Drops::None,
       0,
       "",
       [](SwitchesTest& t) {
         // The bell between the letters must not reach the caller under -Q; the next row sends the
         // same text without the switch and expects the bell to arrive. The output is pushed
         // before the comparison so that nothing still held back is missed.
         t.kit.OpenRemote();
         kit::output::WriteText("A\aB");
         kit::serial::PushOutput(Port);
         EXPECT_EQ(t.kit.line.output, "AB");
       }},
      {{},
       Drops::None,
       0,
       "",
       [](SwitchesTest& t) {
         t.kit.OpenRemote();
         kit::output::WriteText("A\aB");
         kit::serial::PushOutput(Port);
         EXPECT_EQ(t.kit.line.output, "A\aB");
       }},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += "[" + a + "]";
    SCOPED_TRACE(name + (c.drops == Drops::None ? "" : " with drop files"));
    // Without this a switch from an earlier row, such as the node of -N3 or the cleared
    // DirectVideo of -D, would still be set here.
    ResetSession();
    kit.console.plain.clear();
    kit.line = {};
    // Carrier is up in every row except the one whose single argument is /c. The size is tested
    // first, so args[0] is not touched in the rows with no arguments.
    kit.line.carrier = c.args.size() != 1 || c.args[0] != "/c";
    // Drop files from an earlier row would otherwise give a Drops::None row a caller, or carry
    // over minutes already written back.
    for (const std::string& f : dir.List()) unlink(dir.File(f).c_str());
    WriteDrops(c.drops);
    SetArgs(c.args);
    bool started = false;
    int code = kit.Run([&] {
      StartSession();
      started = true;
      if (c.during) c.during(*this);
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(kit.console.plain, c.out);
    // The exit code cannot tell this, because help also ends with 0; only the flag shows whether
    // StartSession came back.
    EXPECT_EQ(started, c.out.empty()) << "a report ends the process inside StartSession";
    // Read after kit.Run, since the minutes are written when the door ends. With the clock moved
    // on by 600000 ms, 60 - 10 = 50 is expected, or 60 under -T.
    if (c.minutes_word >= 0) {
      EXPECT_EQ(MinutesWord(), c.minutes_word);
    }
  }
}

// A door with arguments of its own raises FirstSwitchParam; the passes skip them,
// and with fewer arguments than that they look at nothing.
TEST_F(SwitchesTest, FirstSwitchParamSkipsTheDoorsOwnArguments) {
  // With the program name at index 0, WORD is 1 and -N4 is 2, so the first list has one switch to
  // read and the second has none. WORD has no switch sign, so looking at it would end the door
  // with code 1, as X does in the table above.
  for (auto args : {std::vector<std::string>{"WORD", "-N4"}, std::vector<std::string>{"WORD"}}) {
    SetArgs(args);
    ResetSession();
    // Set after ResetSession so that the reset cannot undo it.
    Session.FirstSwitchParam = 2;
    kit.console.plain.clear();
    int code = kit.Run([&] { StartSession(); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(kit.console.plain, "");
    EXPECT_EQ(Session.NodeNumber, args.size() == 2 ? 4 : 0);
  }
}

// The line's layers are off unless their long option names them; -L and the
// node digit still count beside them.
TEST_F(SwitchesTest, LineLayerOptions) {
  struct Case {
    std::vector<std::string> args;
    bool telnet, utf8;
  } cases[] = {
      {{"-N4", "-L"}, false, false},
      {{"-N4", "--telnet", "-L"}, true, false},
      {{"--utf8", "-N4", "-L"}, false, true},
      {{"-N4", "--telnet", "--utf8", "-L"}, true, true},
      {{"-N4", "--Telnet", "--UTF8", "-L"}, true, true},
  };
  // No drop files are written here, and -L in every row keeps the session local, so only the layer
  // flags differ between rows.
  for (const Case& c : cases) {
    SetArgs(c.args);
    ResetSession();
    // The layer flags are reset by a call of their own; left on, the telnet flag of the second row
    // would fail the third, which expects it off. The last row shows that the case of the option
    // names does not matter.
    kit::serial::ResetLineLayers();
    int code = kit.Run([&] { StartSession(); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Session.NodeNumber, 4);
    EXPECT_TRUE(Session.LocalMode);
    EXPECT_EQ(kit::serial::TelnetLine(), c.telnet) << c.args[1];
    EXPECT_EQ(kit::serial::Utf8Line(), c.utf8) << c.args[1];
  }
}

// A long option the door does not know ends it with the report, code 1, the option
// named (not its value), before the drop files are read or the line is opened; an
// earlier -? still shows the help. The session log, named before or after the
// option, records the failure.
TEST_F(SwitchesTest, UnknownLongOptions) {
  // The option takes the rest of the ERROR line and pushes the message to the next one. A value
  // after the equals sign is not part of it: --dropfle=x is reported as --dropfle.
  auto unknown = [](const std::string& option) {
    return Abnormal("ERROR #1 " + option + "\r\nUnknown or incorrect argument on command line.");
  };
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"--dropfle=/sbbs/node1"}, 1, unknown("--dropfle")},
      {{"-N1", "--telnetx"}, 1, unknown("--telnetx")},
      {{"--UTF-8", "--utf8"}, 1, unknown("--UTF-8")},
      {{"--"}, 1, unknown("--")},
      {{"--line=fd:9", "--dropfle=x", "-?"}, 1, unknown("--dropfle")},
      {{"-?", "--dropfle=x"}, 0, kHelp},
  };
  for (const Case& c : cases) {
    // Each row runs twice, since a --log that stands after the bad option must still be found in
    // time to record the failure.
    for (bool log_first : {false, true}) {
      std::string name;
      for (const std::string& a : c.args) name += "[" + a + "]";
      SCOPED_TRACE(name + (log_first ? " --log first" : " --log last"));
      ResetKit();
      kit.console.plain.clear();
      kit.line = {};
      WriteDrops(Drops::RemoteCaller);
      // Lines are appended to a log, so one left by the pass before would break the one-line
      // check, and the help row's check that no log exists.
      unlink(dir.File("s.log").c_str());
      std::vector<std::string> args = c.args;
      args.insert(log_first ? args.begin() : args.end(), "--log=" + dir.File("s.log"));
      SetArgs(args);
      bool started = false;
      int code = kit.Run([&] {
        StartSession();
        started = true;
      });
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(kit.console.plain, c.out);
      EXPECT_FALSE(started);
      EXPECT_FALSE(Session.DoorInfoLoaded) << "no drop file read";
      EXPECT_TRUE(kit.line.events.empty()) << "no line opened";
      EXPECT_EQ(MinutesWord(), 60) << "nothing written back";
      // Help is not a failure: even with --log given no log is made, so there is nothing further
      // to read.
      if (c.code == 0) {
        EXPECT_FALSE(dir.Exists("s.log"));
        continue;
      }
      std::string log = dir.Read("s.log");
      // Cuts the option out of the expected report: the 9 skips "ERROR #1 ", and the text up to
      // the first carriage return is kept, for example --telnetx. The log has the report's two
      // lines joined by a colon and a space.
      std::string option = c.out.substr(c.out.find("ERROR #1 ") + 9);
      option = option.substr(0, option.find('\r'));
      EXPECT_NE(log.find("end: start-up failed: ERROR #1 " + option +
                         ": Unknown or incorrect argument on command line., exit code 1\n"),
                std::string::npos)
          << log;
      // The first line end is also the last byte, so no second line follows.
      EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line";
    }
  }
}

// Calls the report directly, which reaches codes that no command line in these tables produces,
// such as 3 and 42. An empty detail leaves the message on the ERROR line; a detail such as -Q5
// moves it to the line below.
TEST_F(SwitchesTest, AbnormalTerminationLayout) {
  struct Case {
    uint8_t code;
    const char* detail;
    std::string out;
  } cases[] = {
      {3, "", Abnormal("ERROR #3 Invalid or missing value in -N:x. \"x\" should be 1..9")},
      {1, "-Q5", Abnormal("ERROR #1 -Q5\r\nUnknown or incorrect argument on command line.")},
      // Codes without a message leave the error line to the empty line that follows.
      {42, "",
       "\r\nVUDUdA 2.67: Abnormal termination.\r\nERROR #42 "
       "\r\nUse /? or -? for help with command line switches...\r\n\r\n"},
  };
  for (const Case& c : cases) {
    kit.console.plain.clear();
    EXPECT_EQ(kit.Run([&] { AbnormalTermination(c.code, c.detail); }), c.code);
    EXPECT_EQ(kit.console.plain, c.out);
  }
}

// Checks that the real program gives the same bytes and exit codes as the in-process runs, using
// the same expected texts.
TEST(SwitchesProcess, TheDoorShowsHelpAndArgumentErrorsWithoutDropFiles) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"-N1", "-?"}, 0, kHelp},
      {{"-N1", "X"}, 1, kBadArgument},
      {{"-N12"}, 2, kBadNode},
      {{"-N1", "--dropfle=."},
       1,
       Abnormal("ERROR #1 --dropfle\r\nUnknown or incorrect argument on command line.")},
  };
  for (const Case& c : cases) {
    // A new directory for each row, so the final check shows that this very run left no file
    // behind.
    TempDir dir;
    // PCEXPRESS is emptied so that the tester's own setting cannot lead to drop files, and the
    // locale is pinned because the output is compared byte for byte, the \xC4 rules included.
    auto r = testing_support::RunDoor(c.args, dir.path(), {"PCEXPRESS=", "LC_ALL=C", "LANG="});
    EXPECT_EQ(r.exit_code, c.code) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_TRUE(dir.List().empty());
  }
}

}  // namespace

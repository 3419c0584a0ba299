// The kit for door authors in process: the door's name and what is named after it,
// the session from the command line, the start without a session, and the
// interfaces' own behaviour (plain lines, formatted writes, the line editor's
// outcome).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/base/door_identity.h"
#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/base/session_info.h"
#include "kit/session/command_line_session.h"
#include "kit/session/dropfiles.h"
#include "kit/session/session.h"
#include "kit/session/session_log.h"
#include "tests/output/output_fixture.h"
#include "tests/support/command_line.h"
#include "tests/support/env.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"
#include "vududa/vududa.h"
#include "vududa/vududa.hpp"

namespace {

using namespace kit::base;
using namespace kit::session;

using testing_support::CommandLine;

// Drives the start of a door and the calls a door author uses, then compares exit codes, session
// state, console text and log lines. StartDoorSession takes no arguments, so a test first puts a
// CommandLine in place and then runs the start inside kit.Run, which hands back the code it ended
// with. DoorInfo, Session and the door's identity outlive a single start, so loops over several
// cases reset them in between. The C interface can be started once per process, so its full runs
// happen in forked children, judged by exit status and log.
class DoorApiTest : public ::testing::Test {
 protected:
  testing_support::KitFixture kit;
};

// A valid name starts with a lower-case letter and goes on with lower-case letters, digits, '-' or
// '_'. The variable is the name in capitals with '-' turned into '_' and _LOG added, so hello-c
// gives HELLO_C_LOG. The last two rows mark the length limit: 32 characters pass, 33 are refused.
TEST_F(DoorApiTest, DoorNamesAndWhatIsNamedAfterThem) {
  struct Case {
    const char* name;
    bool valid;
    const char* variable;
  } cases[] = {
      {"qorreq", true, "QORREQ_LOG"},
      {"hello-c", true, "HELLO_C_LOG"},
      {"a_1", true, "A_1_LOG"},
      {"", false, ""},
      {"Hello", false, ""},
      {"1door", false, ""},
      {"../x", false, ""},
      {"a b", false, ""},
      {"abcdefghijklmnopqrstuvwxyz012345", true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345_LOG"},
      {"abcdefghijklmnopqrstuvwxyz0123456", false, ""},
  };
  for (const Case& c : cases) {
    // Without the reset a refused name would leave the previous case's name standing, and the
    // check for the fallback name "vududa" would fail.
    ResetDoorIdentity();
    EXPECT_EQ(SetDoorIdentity(c.name, "1.0"), c.valid) << c.name;
    EXPECT_EQ(DoorName(), c.valid ? c.name : "vududa") << c.name;
    if (c.valid) {
      EXPECT_EQ(LogVariableName(), c.variable);
    }
  }
}

// The log's path comes from the variable of the door's own name.
TEST_F(DoorApiTest, TheLogVariableIsTheDoors) {
  testing_support::ScopedEnv qorreq("QORREQ_LOG", "/tmp/q.log");
  testing_support::ScopedEnv hello("HELLO_LOG", "/tmp/h.log");
  testing_support::ScopedEnv none;
  // A VUDUDA_LOG set in the environment of the test run would otherwise make the first path
  // non-empty.
  none.Unset("VUDUDA_LOG");
  EXPECT_EQ(SessionLogPath(), "");  // vududa: VUDUDA_LOG, unset
  SetDoorIdentity("qorreq", "1.0");
  EXPECT_EQ(SessionLogPath(), "/tmp/q.log");
  SetDoorIdentity("hello", "1.0");
  EXPECT_EQ(SessionLogPath(), "/tmp/h.log");
}

TEST_F(DoorApiTest, ASessionFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    // Null stands for the name of 30 x's, the longest one accepted.
    const char* caller;
    int minutes;
    int security;
    uint32_t node;
  } cases[] = {
      {{"--caller=Ann Example"}, "Ann Example", 60, 10, 0},
      {{"--caller=Bob", "--minutes=5", "--security=100", "--node=7"}, "Bob", 5, 100, 7},
      {{"-N3", "--MINUTES=0", "--caller=Cy"}, "Cy", 0, 10, 3},
      {{"--caller=Di", "--node=auto", "--node=9"}, "Di", 60, 10, 9},
      {{"--caller=" + std::string(30, 'x'), "--security=65535"}, nullptr, 60, 65535, 0},
  };
  // The rows also fix the defaults (60 minutes, security 10, node 0), that option names ignore
  // case (--MINUTES=0), that -N3 sets the node as --node does, and that --node=9 after --node=auto
  // gives 9.
  for (const Case& c : cases) {
    CommandLine line(c.args);
    int code = kit.Run([&] {
      StartDoorSession();
      EXPECT_EQ(DoorInfo.Get(di::UserName), c.caller ? c.caller : std::string(30, 'x'));
      EXPECT_EQ(Session.TimeAllowedMins, c.minutes);
      EXPECT_EQ(DoorInfo.Get(di::SecLevel), c.security);
      EXPECT_EQ(BbsNodeNumber(), c.node);
      EXPECT_TRUE(Session.LocalMode);
      EXPECT_TRUE(Session.AnsiColour);
      EXPECT_EQ(Session.DropFile, DropKind::CommandLine);
      EXPECT_EQ(DropFileInUse(), "none (--caller)");
    });
    EXPECT_EQ(code, 0);
    // The fixture lives through the whole loop, so the session just started has to be cleared by
    // hand before the next start.
    ResetKit();
  }
}

// A kit door's --help: its own name, the defaults, the log's variable named for it.
TEST_F(DoorApiTest, TheKitsHelpForADoor) {
  SetDoorIdentity("hello", "1.0");
  std::string help = KitHelpText();
  for (const char* word : {"Usage: hello ", "--caller=NAME", "(default 60)", "(default 10)",
                           "--dropfile=PATH", "HELLO_LOG", "4 no drop file"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // HelpAsked gets an argv of writable strings, hence arrays and not literals. --HELP counts in
  // any case of letters, but --helper must not match by its beginning.
  char a0[] = "hello", a1[] = "-N1", a2[] = "--HELP", a3[] = "--helper";
  char* asked[] = {a0, a1, a2};
  char* not_asked[] = {a0, a1, a3};
  EXPECT_TRUE(HelpAsked(3, asked));
  EXPECT_FALSE(HelpAsked(3, not_asked));
}

// Each row is refused with exit code 1. The numbers are one step outside their range where that
// matters: 32768 and -1 minutes, and a name of 31 characters.
TEST_F(DoorApiTest, BadCommandLineSessionsEndTheStart) {
  struct Case {
    std::vector<std::string> args;
    const char* detail;
  } cases[] = {
      {{"--caller=" + std::string(31, 'x')}, "--caller: at most 30 characters"},
      {{"--caller=a\x1b[2J"}, "--caller: a control character"},
      {{"--caller="}, nullptr},
      {{"--caller=a", "--minutes=32768"}, "--minutes: a number from 0 to 32767"},
      {{"--caller=a", "--minutes=-1"}, "--minutes: a number from 0 to 32767"},
      {{"--caller=a", "--security=x"}, "--security: a number from 0 to 65535"},
      {{"--caller=a", "--dropfile=/tmp"}, "--caller with --dropfile: give one of them"},
  };
  for (const Case& c : cases) {
    CommandLine line(c.args);
    // A message left from an earlier case could satisfy the search below; two rows expect the same
    // --minutes text.
    kit.console.plain.clear();
    EXPECT_EQ(kit.Run([] { StartDoorSession(); }), 1) << c.args[0];
    // For the empty caller name only the exit code and the unloaded session are checked, not the
    // wording.
    if (c.detail) {
      EXPECT_NE(kit.console.plain.find(c.detail), std::string::npos) << c.detail;
    }
    EXPECT_FALSE(Session.DoorInfoLoaded);
    ResetKit();
  }
}

// A kit door without a drop file or --caller says so and ends with the drop-file
// fault, its log line written.
TEST_F(DoorApiTest, NoSessionIsReported) {
  testing_support::TempDir dir;
  // The directory is new and empty, so the search for a drop file finds nothing, whatever
  // PCEXPRESS was outside the test.
  testing_support::ScopedEnv pcexpress("PCEXPRESS", dir.path());
  CommandLine line({"--log=" + dir.File("s.log")});
  bool ran = false;
  EXPECT_EQ(kit.Run([&] {
    StartDoorSession();
    // Reached only if StartDoorSession returns; a failed start has to leave the lambda before this
    // line.
    ran = true;
  }),
            4);
  EXPECT_FALSE(ran);
  EXPECT_NE(kit.console.plain.find("ERROR #4 no session: " + dir.path()), std::string::npos)
      << kit.console.plain;
  EXPECT_NE(kit.console.plain.find("--caller=NAME"), std::string::npos);
  EXPECT_NE(dir.Read("s.log").find("end: start-up failed: ERROR #4 no session"), std::string::npos);
  // A failed start must not be reported as a caller whose time ran out.
  EXPECT_EQ(kit.console.plain.find("time limit"), std::string::npos);
}

class DoorApiOutputTest : public output_tests::OutputTest {};

TEST_F(DoorApiOutputTest, PlainLinesAndFormattedWritesAreCutAndNeverExpanded) {
  struct Case {
    std::string sent;
    std::string expected;
  } cases[] = {
      {"|04@CLS@", "|04@CLS@\r\n"},
      {std::string(253, 'a'), std::string(253, 'a') + "\r\n"},
      {std::string(300, 'a'), std::string(253, 'a') + "\r\n"},
  };
  // The text is cut at 253 characters and CR LF follows, 255 bytes at most: 300 a's leave as 253
  // and the line end. Sent() has to give only what came since its last call, or these exact
  // comparisons would fail.
  for (const Case& c : cases) {
    vududa::WritePlainLine(c.sent);
    EXPECT_EQ(Sent(), c.expected);
  }
  vududa::WriteFormatted("%s has %d minutes", "|04@CLS@", 5);
  EXPECT_EQ(Sent(), "|04@CLS@ has 5 minutes");
  // The full result is 299 spaces and then the 1; cut at 255 characters, only spaces are left.
  vududa::WriteFormatted("%300d", 1);
  EXPECT_EQ(Sent(), std::string(255, ' '));
#if defined(__cpp_lib_format) && __cpp_lib_format >= 201907L
  // Only where the standard library has <format> (not libstdc++ 12).
  vududa::WriteFormat("{} has {} minutes", "|04@CLS@", 5);
  EXPECT_EQ(Sent(), "|04@CLS@ has 5 minutes");
  vududa::WriteFormat("{:>300}", 1);
  EXPECT_EQ(Sent(), std::string(255, ' '));
#endif
  vududa::WriteText("|04x");
  EXPECT_NE(Sent(), "|04x");  // the door's own text: its codes act
}

// Enter stores the typed text, here in capitals through the options given, while ESC leaves the
// string as it was: "xy" is dropped and "NEW" stays.
TEST_F(DoorApiTest, TheLineEditorSaysHowItEnded) {
  testing_support::OpenRemoteForKeys(kit);
  std::string text = "old";
  kit.line.input = "new\r";
  EXPECT_EQ(vududa::EditLine(text, 10, {true, true, '.'}), vududa::LineOutcome::Entered);
  EXPECT_EQ(text, "NEW");
  kit.line.input = "xy\x1b";
  EXPECT_EQ(vududa::EditLine(text, 10), vududa::LineOutcome::Aborted);
  EXPECT_EQ(text, "NEW");
}

// A C door in a child process: what ends it inside a call (the time limit at the
// key wait) and vududa_exit make the kit's exit, with its log line.
TEST(DoorApiC, EndsInsideACallBecomeTheKitsExit) {
  struct Case {
    const char* minutes;
    int mode;  // 0: wait for a key, 1: exit 7
    int code;
    const char* end_line;
  } cases[] = {
      {"--minutes=0", 0, 0, "end: time limit, exit code 0"},
      {"--minutes=5", 1, 7, "end: normal, exit code 7"},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    std::string log = "--log=" + dir.File("s.log");
    // A second vududa_start in the same process returns -1 and vududa_exit ends the process, so
    // each case gets a child of its own.
    pid_t pid = fork();
    if (pid == 0) {
      char arg0[] = "door", caller[] = "--caller=Ann";
      std::string minutes = c.minutes;
      char* argv[] = {arg0, caller, minutes.data(), log.data(), nullptr};
      vududa_write("before the start: nothing");
      // Codes 50 to 52 differ from the expected 0 and 7, so the status tells which step failed.
      // _exit keeps the child from running the exit handlers and flushing the stdio buffers it
      // inherited from the test program.
      if (vududa_time_left() != 0 || vududa_start(4, argv, "c-door", "1") != 0) _exit(50);
      if (vududa_start(4, argv, "c-door", "1") != -1) _exit(51);  // once only
      // With --minutes=0 the time is already up, so the wait itself ends the process with code 0
      // and never returns a key.
      if (c.mode == 0) vududa_get_key();
      if (c.mode == 1) vududa_exit(7);
      _exit(52);  // not reached
    }
    int status = 0;
    // Waiting first makes sure the child has finished with its log before it is read below.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.end_line;
    EXPECT_NE(dir.Read("s.log").find(c.end_line), std::string::npos) << dir.Read("s.log");
  }
}

// The version is one number, major times 10000 plus minor, so 1 and 2 would give 10002. The
// refused starts run in the test process itself and so must return to the caller, not exit.
TEST(DoorApiC, VersionAndNamesThatCannotStart) {
  EXPECT_EQ(vududa_version(), VUDUDA_VERSION_MAJOR * 10000 + VUDUDA_VERSION_MINOR);
  char arg0[] = "door";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(vududa_start(1, argv, nullptr, "1"), -1);
  EXPECT_EQ(vududa_start(1, argv, "Bad Name", "1"), -1);
  // RunDoor reports a refused name as exit code 1 and must not call the door's body, which would
  // fail the test.
  EXPECT_EQ(vududa::RunDoor(1, argv, "Bad Name", "1", [] { FAIL(); }), 1);
}

}  // namespace

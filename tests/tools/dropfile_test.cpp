// qorreq-dropfile: make then show for every format, the door started from each
// made set, what show says of a file the door refuses, and bad arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/session/dropfile_formats.h"
#include "tests/door/board_files.h"
#include "tests/support/drop_texts.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/vterm_screen.h"

namespace {

using testing_support::ProcessResult;
using testing_support::TempDir;

// Runs the built qorreq-dropfile as a child process and compares its exit code, output and error
// text with fixed expectations. Round-trip tests feed what make writes back to show, to the kit's
// parser and to the record makers; show tests write their own files, some damaged or dated by
// hand; the last test starts the door from made sets. Each test reaches the tool through Dropfile,
// which sets LC_ALL=C so that system messages such as "Not a directory" come in plain English.
// Apart from the constant table kMade the tests share nothing and make their own temporary
// directories.
ProcessResult Dropfile(const std::vector<std::string>& args) {
  return testing_support::RunCommand(testing_support::WithProgram(QORREQ_DROPFILE_PATH, args), ".",
                                     {"LC_ALL=C"});
}

struct Made {
  const char* format;
  std::vector<std::string> options;
  std::vector<std::string> files;  // what make writes
  std::vector<std::string> shown;  // lines show prints, each found in its output
};

// The spaces after a label are part of the check: Field pads label and colon to 16 characters and
// adds one more. Options left out fall back to DemoCaller's defaults, which is why the empty
// door32 entry expects DEMO CALLER and the one without --minutes expects 60.
const Made kMade[] = {
    {"pcexpress",
     {"--name=Ann Example", "--node=3", "--minutes=45", "--com=2"},
     {"PCEDOOR.DA3", "EXPRESS.CF3"},
     {"Format:          PC-Express", "User name:       Ann Example\n", "Minutes left:    45\n",
      "Local logon:     no\n", "COM port:        2\n",
      "Node:            3 (the door reads the files of node 3)\n", "From EXPRESS.CF3:\n",
      "Board colour 1:  \\e[0;37m\n"}},
    {"door32",
     {"--name=Ann Example", "--alias=ANNIE", "--node=7", "--socket=5", "--no-ansi"},
     {"DOOR32.SYS"},
     {"Format:          DOOR32.SYS\n", "Caller name:     ANNIE\n", "Real name:       Ann Example\n",
      "ANSI:            no\n", "Node:            7\n",
      "Line:            descriptor 5 (fd:5), line 2\n", "Minutes left:    60\n"}},
    {"door32", {}, {"DOOR32.SYS"}, {"Caller name:     DEMO CALLER\n", "Line:            local"}},
    {"doorsys",
     {"--name=Ann Example", "--alias=ANNIE", "--location=Springfield", "--minutes=30", "--com=1",
      "--security=50", "--baud=19200"},
     {"DOOR.SYS"},
     {"Format:          DOOR.SYS\n", "Caller name:     ANNIE\n", "Location:        Springfield\n",
      "Minutes left:    30\n", "Security level:  50\n", "Speed:           19200\n",
      "Screen length:   25\n", "Line:            COM1 (VUDUDA_COM1 names its device), line 1\n"}},
    {"dorinfo",
     {"--name=Ann Example", "--node=3"},
     {"DORINFO3.DEF"},
     {"Format:          DORINFO<n>.DEF\n", "Caller name:     Ann Example\n", "Node:            3\n",
      "Line:            local, line 4\n", "Board:           QOR Demo Board\n"}},
    {"chain",
     {"--name=Ann Example", "--alias=ANNIE", "--minutes=20", "--com=3"},
     {"CHAIN.TXT"},
     {"Format:          CHAIN.TXT\n", "Caller name:     ANNIE\n", "Minutes left:    20\n",
      "Node:            not in the file (--node, else -N)\n",
      "Line:            COM3 (VUDUDA_COM3 names its device), line 21\n"}},
};

TEST(DropfileRoundTrip, MakeThenShowEachFormat) {
  for (const Made& m : kMade) {
    SCOPED_TRACE(m.format);
    TempDir dir;
    std::vector<std::string> args = {"make", m.format, dir.path()};
    args.insert(args.end(), m.options.begin(), m.options.end());
    ProcessResult made = Dropfile(args);
    // ASSERT leaves the test here, since with nothing made the checks below would only repeat the
    // failure.
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::string listed;
    // The order in files matters: make prints each path as it writes the file, so PCEDOOR.DA3 has
    // to come before EXPRESS.CF3.
    for (const std::string& f : m.files) listed += dir.File(f) + "\n";
    EXPECT_EQ(made.out, listed);
    // Counting the entries catches a leftover, such as a temporary file, that the printed list
    // would not mention.
    EXPECT_EQ(dir.List().size(), m.files.size());
    // The file by its name, and the directory searched as the door searches it.
    for (const std::string& path : {dir.File(m.files[0]), dir.path()}) {
      // --node=3 lets the directory search find PCEDOOR.DA3 and DORINFO3.DEF. It does not override
      // a node stored in the file: the door32 set made with --node=7 still shows 7.
      ProcessResult shown = Dropfile({"show", path, "--node=3"});
      EXPECT_EQ(shown.exit_code, 0) << shown.err;
      // Both ways must name the same file, so files[0] has to be the drop file itself and not its
      // companion EXPRESS.CF3.
      EXPECT_NE(shown.out.find("File:            " + dir.File(m.files[0]) + "\n"),
                std::string::npos)
          << shown.out;
      for (const std::string& line : m.shown) {
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\n" << shown.out;
      }
    }
  }
}

// make writes what the kit's own readers take as the options say.
TEST(DropfileRoundTrip, TheKitReadsWhatMakeWrites) {
  TempDir dir;
  ASSERT_EQ(
      Dropfile({"make", "doorsys", dir.path(), "--name=Ann Example", "--minutes=45"}).exit_code, 0);
  auto parsed =
      kit::session::ParseDropFile(kit::session::DropFormat::DoorSys, dir.Read("DOOR.SYS"));
  ASSERT_TRUE(parsed.ok) << parsed.fault;
  EXPECT_EQ(parsed.fields.name, "Ann Example");
  EXPECT_EQ(parsed.fields.minutes, 45);
  // No --com was given, so DemoCaller's local_logon stays true and the line must come back as
  // local.
  EXPECT_EQ(parsed.fields.line.kind, kit::session::LineKind::Local);
}

// The files the demo had: the PC-Express pair of the default caller, byte for byte.
TEST(DropfileRoundTrip, DemoPairIsTheDefaultCaller) {
  TempDir dir;
  // Node 1 is also DemoCaller's default, so naming it must not change a byte of the records; it
  // settles the digit in both file names.
  ASSERT_EQ(Dropfile({"make", "pcexpress", dir.path(), "--node=1"}).exit_code, 0);
  EXPECT_EQ(dir.Read("PCEDOOR.DA1"), tools::MakeDoorInfo({}));
  EXPECT_EQ(dir.Read("EXPRESS.CF1"), tools::MakeBoardConfig());
}

// show names a refused file's fault as the door's report does.
TEST(DropfileShow, ProblemsAsTheDoorNamesThem) {
  testing_support::TextCaller c;
  std::string door32 = testing_support::Door32Text(c, 0, 0);
  // Cuts the valid text just before its ninth line and puts a word there. More lines follow, so
  // that the text does not also end early.
  std::string bad = door32.substr(0, door32.find("45\r\n")) + "abc\r\n1\r\n12\r\n";
  // The same cut with a sequence that would set a terminal's title: ESC must come out as \e and
  // BEL as \x07.
  std::string steering = door32.substr(0, door32.find("45\r\n")) + "\x1b]0;x\a\r\n1\r\n12\r\n";
  struct Case {
    const char* name;
    std::string bytes;  // written unless the name is empty
    // 3 when the door would refuse the content, 2 when no file is found, 1 when the name is no
    // drop file's.
    int code;
    std::string message;  // after "qorreq-dropfile: " and the directory's path
  } cases[] = {
      {"DOOR32.SYS", bad, 3, "/DOOR32.SYS line 9: \"abc\" is not a number\n"},
      {"DOOR32.SYS", steering, 3, "/DOOR32.SYS line 9: \"\\e]0;x\\x07\" is not a number\n"},
      {"DOOR32.SYS", door32.substr(0, 10), 3,
       "/DOOR32.SYS line 4: missing (the file has 3 lines)\n"},
      {"DORINFO1.DEF", "", 3, "/DORINFO1.DEF: the file is empty\n"},
      {"PCEDOOR.DA1", "short", 3, "/PCEDOOR.DA1: shorter than its 1704-byte record (5 bytes)\n"},
      {"README.TXT", "x", 1, "/README.TXT: not a drop file's name"},
      {"", "", 2, ": no drop file in the directory (DOOR32.SYS, DOOR.SYS, DORINFO0.DEF"},
      {"DOOR.SYS", std::string(64 * 1024 + 1, '1'), 3,
       "/DOOR.SYS: too large (more than 65536 bytes)\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    TempDir dir;
    if (*k.name) dir.Write(k.name, k.bytes);
    ProcessResult r = Dropfile({"show", *k.name ? dir.File(k.name) : dir.path()});
    EXPECT_EQ(r.exit_code, k.code) << r.out << r.err;
    // rfind from position 0 tests the beginning only, because more text may follow, such as the
    // note on the door's code 4 or the usage line.
    EXPECT_EQ(r.err.rfind("qorreq-dropfile: " + dir.path() + k.message, 0), 0u) << r.err;
  }
  TempDir dir;
  // The name is a valid one, so it passes the name check and the missing file itself is the
  // failure.
  ProcessResult missing = Dropfile({"show", dir.File("DOOR.SYS")});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err,
            "qorreq-dropfile: " + dir.File("DOOR.SYS") + ": No such file or directory\n");
  // The caller's name as the BBS wrote it cannot steer the sysop's terminal.
  c.alias = "EVIL\x1b[2J";
  // This file parses, so the escape sequence goes through the normal field output and not through
  // a fault message.
  dir.Write("DOOR32.SYS", testing_support::Door32Text(c, 0, 0));
  ProcessResult shown = Dropfile({"show", dir.File("DOOR32.SYS")});
  EXPECT_NE(shown.out.find("Caller name:     EVIL\\e[2J\n"), std::string::npos) << shown.out;
}

// show DIR reads the file the door would read: the newest, the door's order
// breaking ties (DORINFO<N>.DEF by --node=N).
TEST(DropfileShow, ADirectoryShowsItsNewestFile) {
  testing_support::TextCaller c;
  // With equal times the order of the formats decides: door.sys goes before CHAIN.TXT. In the last
  // case DORINFO4.DEF has the latest time, 5000, but --node=3 passes it over and CHAIN.TXT at 1000
  // is shown. A name in lower case must be found and shown as it is spelled on disk.
  struct Case {
    std::vector<std::pair<std::string, long>> files;  // name, modified (seconds)
    const char* shown;
  } cases[] = {
      {{{"DOOR32.SYS", 1000}, {"CHAIN.TXT", 2000}}, "CHAIN.TXT"},
      {{{"DOOR32.SYS", 2000}, {"chain.txt", 1000}}, "DOOR32.SYS"},
      {{{"CHAIN.TXT", 1000}, {"DORINFO1.DEF", 1000}, {"door.sys", 1000}}, "door.sys"},
      {{{"CHAIN.TXT", 1000}, {"DORINFO1.DEF", 1000}, {"DORINFO3.DEF", 1000}}, "DORINFO3.DEF"},
      {{{"CHAIN.TXT", 1000}, {"DORINFO4.DEF", 5000}}, "CHAIN.TXT"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.shown);
    TempDir dir;
    for (const auto& [name, when] : k.files) {
      std::string upper = name;
      // The cast to unsigned char is needed because std::toupper is undefined for negative values
      // other than EOF.
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      dir.Write(name, upper == "CHAIN.TXT"           ? testing_support::ChainText(c, false, 0)
                      : upper == "DOOR.SYS"          ? testing_support::DoorSysText(c, 0)
                      : upper.starts_with("DORINFO") ? testing_support::DorInfoText(c, 0)
                                                     : testing_support::Door32Text(c, 0, 0));
      // The time is set after the write, since writing would give the file the present time.
      dir.SetModified(name, when);
    }
    ProcessResult shown = Dropfile({"show", dir.path(), "--node=3"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_NE(shown.out.find("File:            " + dir.File(k.shown) + "\n"), std::string::npos)
        << shown.out;
  }
}

// DOOR32.SYS line 2 as the door takes it: a handle that is no descriptor leaves the
// line to --line; under comm type 0 it is not read.
TEST(DropfileShow, Door32LineTwoAsTheDoorTakesIt) {
  testing_support::TextCaller c;
  struct Case {
    int comm, handle;
    const char* line;
  } cases[] = {
      {2, -1,
       "Line:            from --line only (line 2: \"-1\" is not a descriptor; without --line "
       "the door ends with code 4)\n"},
      {0, -1, "Line:            local, line 1\n"},
      {1, 4, "Line:            descriptor 4 (fd:4), line 2\n"},
  };
  for (const Case& k : cases) {
    TempDir dir;
    dir.Write("DOOR32.SYS", testing_support::Door32Text(c, k.comm, k.handle));
    ProcessResult shown = Dropfile({"show", dir.File("DOOR32.SYS")});
    // An unusable handle still ends with code 0: show tells of it in the Line field and does not
    // refuse the file.
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_NE(shown.out.find(k.line), std::string::npos) << shown.out;
  }
}

// The order of the tool's checks decides some messages: door32 with both --socket and --com is
// told to give one, not that it takes no COM port.
TEST(DropfileArguments, EachBadArgumentIsNamed) {
  TempDir dir;
  // A plain file serves twice: as the DIR that is not a directory, and as the one entry that may
  // be there at the end.
  dir.Write("file", "x");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{}, 1, "no command given"},
      {{"shwo"}, 1, "unknown command \"shwo\""},
      {{"show"}, 1, "show needs the path"},
      {{"show", "a", "b"}, 1, "show takes one path"},
      {{"show", "a", "--nodes=1"}, 1, "unknown option for show \"--nodes=1\""},
      {{"make"}, 1, "make needs a FORMAT and a directory"},
      {{"make", "door64", dir.path()}, 1, "unknown format \"door64\""},
      {{"make", "door32", dir.path(), "--com=1"}, 1, "door32 names a descriptor"},
      {{"make", "doorsys", dir.path(), "--socket=3"}, 1, "only door32 names a socket"},
      {{"make", "door32", dir.path(), "--socket=3", "--com=1"}, 1, "--com and --socket"},
      {{"make", "chain", dir.path(), "--com=9"}, 1, "--com takes a number from 1 to 8"},
      {{"make", "chain", dir.path(), "--minutes=x"}, 1, "--minutes takes a number"},
      {{"make", "chain", dir.path(), "--node=-1"}, 1, "--node takes a number from 0 to 255"},
      {{"make", "chain", dir.path(), "--name="}, 1, "--name needs a name"},
      {{"make", "chain", dir.path(), "--name"}, 1, "--name needs a value"},
      {{"make", "chain", dir.path(), "--colour=red"}, 1, "unknown option for make"},
      {{"make", "chain", dir.File("none")}, 2, dir.File("none") + ": No such file or directory"},
      {{"make", "chain", dir.File("file")}, 2, dir.File("file") + ": Not a directory"},
  };
  for (const Case& k : cases) {
    std::string line;
    for (const std::string& a : k.args) line += a + " ";
    SCOPED_TRACE(line);
    ProcessResult r = Dropfile(k.args);
    EXPECT_EQ(r.exit_code, k.code) << r.err;
    // These commands fail before make lists a path or show prints its first field, so the output
    // has to be empty.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("qorreq-dropfile: " + k.message, 0), 0u) << r.err;
  }
  EXPECT_EQ(dir.List().size(), 1u) << "nothing made by a refused command";
  ProcessResult help = Dropfile({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: qorreq-dropfile show PATH"), std::string::npos);
}

#ifdef QOR_HAVE_VTERM

// The door started with --dropfile=DIR from each made set, the caller on the line
// the set names; the sysop's status bar shows the caller's name.
TEST(DropfileDoor, TheDoorStartsFromEachMadeSet) {
  struct Case {
    const char* format;
    std::vector<std::string> options;
    testing_support::LineKind line;
    const char* name;
  } cases[] = {
      {"pcexpress", {"--com=1"}, testing_support::LineKind::PtyDevice, "DEMO CALLER"},
      {"door32", {"--socket=3", "--alias=ANNIE"}, testing_support::LineKind::SocketFd, "ANNIE"},
      {"doorsys", {"--com=1", "--alias=ANNIE"}, testing_support::LineKind::PtyDevice, "ANNIE"},
      {"dorinfo",
       {"--com=1", "--name=Ann Example"},
       testing_support::LineKind::PtyDevice,
       "Ann Example"},
      {"chain", {"--com=1", "--alias=ANNIE"}, testing_support::LineKind::PtyDevice, "ANNIE"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    // The door runs in the board's directory while the drop files lie in another, so --dropfile is
    // what leads it to them.
    TempDir board, node;
    door_test::InstallBackground(board);
    std::vector<std::string> args = {"make", k.format, node.path()};
    args.insert(args.end(), k.options.begin(), k.options.end());
    ASSERT_EQ(Dropfile(args).exit_code, 0);

    testing_support::DoorLaunch launch;
    // Node 1 is the node make uses by default, which gives PCEDOOR.DA1, EXPRESS.CF1 and
    // DORINFO1.DEF.
    launch.args = {"--dropfile=" + node.path(), "-N1"};
    launch.cwd = board.path();
    launch.line = k.line;
    launch.env = {"LC_ALL=C", "PCEXPRESS=", "TERM=xterm", "LINES=", "COLUMNS="};
    if (k.line == testing_support::LineKind::SocketFd) launch.env.push_back("VUDUDA_COM1=");
    launch.terminal_rows = 27;  // the sysop's screen
    testing_support::DoorProcess door(launch);
    // Waits for the cursor move to row 13, column 31 and the cyan colour, so that the q is not
    // sent before the door has drawn that far.
    ASSERT_TRUE(door.WaitFor("\x1b[13;31H\x1b[0;36m")) << door.Stdout() << door.Stderr();
    door.Send("q");
    ASSERT_TRUE(door.WaitExit(30000));
    EXPECT_EQ(door.ExitCode(), 0) << door.Stderr();
    // The size has to agree with terminal_rows, or the status bar could land on another row.
    testing_support::VtermScreen local(27, 80);
    const std::string& terminal = door.Stdout();
    // The output is cut at the sequence that leaves the alternate screen; replaying it would take
    // the status bar away before it is read. If it is absent, find gives npos and the whole output
    // is fed.
    local.FeedTerminal(terminal.substr(0, terminal.find("\x1b[?1049l")));
    EXPECT_NE(local.Row(2).find(k.name), std::string::npos) << local.Row(2);
  }
}

#endif  // QOR_HAVE_VTERM

}  // namespace

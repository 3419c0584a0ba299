// The command lines of the door and the sysop's tools: each form an option may take
// (--opt=V, --opt V, an abbreviation, after the command), --help and --version, and
// each kind of mistake with its one usage line and exit code.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using testing_support::ProcessResult;
using testing_support::TempDir;

// One request in the data file: author, subject and five lines of text.
const std::string kData = "Ann\r\nGames\r\nl1\r\nl2\r\nl3\r\nl4\r\nl5\r\n";

struct Program {
  const char* name;
  const char* path;
};
const Program kDoor{"qorreq", QORREQ_PATH}, kAdmin{"qorreq-admin", QORREQ_ADMIN_PATH},
    kDropfile{"qorreq-dropfile", QORREQ_DROPFILE_PATH},
    kMonitor{"qorreq-monitor", QORREQ_MONITOR_PATH};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program run in dir, "{dir}" in its arguments standing for dir's path; the
// monitor looks for nodes only under dir.
ProcessResult RunProgram(const Program& p, std::vector<std::string> args, const TempDir& dir) {
  for (std::string& a : args) {
    for (size_t at; (at = a.find("{dir}")) != std::string::npos;) a.replace(at, 5, dir.path());
  }
  return testing_support::RunCommand(
      testing_support::WithProgram(p.path, args), dir.path(),
      {"LC_ALL=C", "XDG_RUNTIME_DIR=" + dir.path(), "PCEXPRESS=" + dir.path()});
}

// Each accepted form, run in turn in one directory (a make comes before its show).
TEST(ToolArguments, EveryFormOfAnOptionIsTaken) {
  struct Row {
    const Program& program;
    std::vector<std::string> args;
    int code;
    std::string out;  // what standard output begins with
  } rows[] = {
      {kAdmin, {"--file={dir}/Q.DAT", "list"}, 0, "1  Ann"},
      {kAdmin, {"--file", "{dir}/Q.DAT", "list"}, 0, "1  Ann"},
      {kAdmin, {"--fi", "{dir}/Q.DAT", "list"}, 0, "1  Ann"},
      {kAdmin, {"list", "--file", "{dir}/Q.DAT"}, 0, "1  Ann"},
      {kAdmin, {"export", "--format", "csv", "--file={dir}/Q.DAT"}, 0, "number,author,"},
      {kAdmin, {"export", "--form=json", "--file={dir}/Q.DAT"}, 0, "[\n  {\"number\": 1,"},
      {kAdmin, {"--file={dir}/Q.DAT", "check", "--rep"}, 0, "{dir}/Q.DAT: 1 request"},
      {kAdmin, {"--file={dir}/Q.DAT", "--", "show", "1"}, 0, "Request 1 of 1"},
      {kDropfile,
       {"make", "door32", "{dir}", "--name", "Bob", "--socket", "3"},
       0,
       "{dir}/DOOR32.SYS\n"},
      {kDropfile,
       {"make", "doorsys", "{dir}", "--name=Ann", "--no-a", "--min", "5"},
       0,
       "{dir}/DOOR.SYS\n"},
      {kDropfile, {"show", "{dir}/DOOR.SYS", "--node", "1"}, 0, "File:            {dir}/DOOR.SYS"},
      {kDropfile, {"show", "--nod=1", "{dir}/DOOR32.SYS"}, 0, "File:            {dir}/DOOR32"},
      {kMonitor, {"--board", "{dir}"}, 0, "DOOR "},
      {kMonitor, {"--bo={dir}"}, 0, "DOOR "},
      {kMonitor, {"-b", "{dir}"}, 0, "DOOR "},
      {kMonitor, {"-b{dir}", "--", "7"}, 1, ""},  // read, and node 7 is not running
      {kMonitor, {"--door", "qorreq", "-b", "{dir}"}, 0, "DOOR "},
      // Within this board only: other tests' doors may run on node 7 meanwhile.
      {kMonitor, {"-dqorreq", "-b{dir}", "7"}, 1, ""},
  };
  TempDir dir;
  dir.Write("Q.DAT", kData);
  for (const Row& r : rows) {
    std::string line = r.program.name;
    for (const std::string& a : r.args) line += " " + a;
    SCOPED_TRACE(line);
    ProcessResult got = RunProgram(r.program, r.args, dir);
    EXPECT_EQ(got.exit_code, r.code) << got.err;
    std::string out = r.out;
    if (size_t at = out.find("{dir}"); at != std::string::npos) out.replace(at, 5, dir.path());
    EXPECT_EQ(got.out.substr(0, out.size()), out) << got.out;
    if (r.code == 0) {
      EXPECT_EQ(got.err, "");
    }
  }
}

// --help and --version, also abbreviated: exit 0, on standard output only; every
// line of a help fits 79 columns and the last says where to report bugs.
TEST(ToolArguments, HelpAndVersion) {
  TempDir dir;
  for (const Program* p : {&kDoor, &kAdmin, &kDropfile, &kMonitor}) {
    const bool door = p == &kDoor;
    for (const char* help : {"--help", door ? "--HELP" : "--he"}) {
      SCOPED_TRACE(std::string(p->name) + " " + help);
      ProcessResult got = RunProgram(*p, {help}, dir);
      EXPECT_EQ(got.exit_code, 0);
      EXPECT_EQ(got.err, "");
      std::vector<std::string> lines = Lines(got.out);
      ASSERT_GT(lines.size(), 3u);
      EXPECT_EQ(lines[0].find(std::string(door ? "Usage: " : "usage: ") + p->name), 0u);
      for (const std::string& l : lines) EXPECT_LE(l.size(), 79u) << l;
      EXPECT_EQ(lines.back().rfind("Report bugs to: ", 0), 0u) << lines.back();
    }
    for (const char* version : {"--version", door ? "--Version" : "--vers"}) {
      SCOPED_TRACE(std::string(p->name) + " " + version);
      ProcessResult got = RunProgram(*p, {version}, dir);
      EXPECT_EQ(got.exit_code, 0);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.out.rfind(std::string(p->name) + " (QOR Wishboard) 1.", 0), 0u) << got.out;
      EXPECT_EQ(Lines(got.out).size(), 1u);
    }
  }
}

// A mistake: nothing on standard output; on standard error the message, then one
// usage line; the exit code the program's man page gives for a bad argument.
TEST(ToolArguments, EachMistakeGetsItsMessageAndOneUsageLine) {
  struct Row {
    const Program& program;
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {kAdmin, {"--bogus", "list"}, "unknown option \"--bogus\""},
      {kAdmin, {"--f", "x", "list"}, "ambiguous option \"--f\" (--file, --format)"},
      {kAdmin, {"list", "--file"}, "--file needs a value"},
      {kAdmin, {"check", "--repair=yes"}, "--repair takes no value"},
      {kAdmin, {"-x", "list"}, "unknown option \"-x\""},
      {kAdmin, {"lsit"}, "unknown command \"lsit\""},
      {kDropfile,
       {"make", "chain", "{dir}", "--n", "x"},
       "ambiguous option \"--n\" (--name, --node, --no-ansi)"},
      {kDropfile, {"show", "{dir}/DOOR.SYS", "--node"}, "--node needs a value"},
      {kDropfile, {"make", "chain", "{dir}", "--no-ansi=1"}, "--no-ansi takes no value"},
      {kDropfile, {"show", "--name=x", "{dir}/DOOR.SYS"}, "unknown option for show \"--name=x\""},
      {kDropfile, {"-x"}, "unknown option \"-x\""},
      {kMonitor, {"-b"}, "-b needs a value"},
      {kMonitor, {"--board"}, "--board needs a value"},
      {kMonitor, {"--verbose"}, "unknown option \"--verbose\""},
      {kMonitor, {"--help=1"}, "--help takes no value"},
      {kMonitor, {"x"}, "\"x\" is not a node number"},
      {kMonitor, {"1", "2"}, "one NODE at most"},
      {kMonitor, {"-d", "Qorreq"}, "\"Qorreq\" is not a door's name"},
      {kMonitor, {"--door=../x"}, "\"../x\" is not a door's name"},
  };
  TempDir dir;
  for (const Row& r : rows) {
    std::string line = r.program.name;
    for (const std::string& a : r.args) line += " " + a;
    SCOPED_TRACE(line);
    ProcessResult got = RunProgram(r.program, r.args, dir);
    EXPECT_EQ(got.exit_code, &r.program == &kMonitor ? 2 : 1);
    EXPECT_EQ(got.out, "");
    std::vector<std::string> lines = Lines(got.err);
    ASSERT_EQ(lines.size(), 2u) << got.err;
    EXPECT_EQ(lines[0], std::string(r.program.name) + ": " + r.message);
    EXPECT_EQ(lines[1].rfind(std::string("usage: ") + r.program.name + " ", 0), 0u) << lines[1];
    EXPECT_LE(lines[1].size(), 79u);
  }
  EXPECT_TRUE(dir.List().empty()) << "nothing made by a refused command";
}

}  // namespace

// qorreq-admin as the sysop runs it: each command on a small file, check on damaged
// files, bad arguments, and a delete while sixteen nodes save at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "door/request_file.h"
#include "kit/base/files.h"
#include "tests/door/board_files.h"
#include "tests/door/board_fixture.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tools/request_admin.h"

namespace {

using door_test::Record;
using door_test::SeedRecord;
using testing_support::ProcessResult;
using testing_support::TempDir;

// qorreq-admin run in dir with args.
ProcessResult Admin(const TempDir& dir, const std::vector<std::string>& args) {
  // The tool runs inside dir, so it finds the data file by its bare name and its messages carry no
  // path. The C locale fixes the wording of system errors such as "No such file or directory".
  return testing_support::RunCommand(testing_support::WithProgram(QORREQ_ADMIN_PATH, args),
                                     dir.path(), {"LC_ALL=C"});
}

// Three requests, one with code page 437 letters and a quote, one with an ESC.
const std::string kSmallFile = Record({"Ann", "Games", "l1", "l2", "l3", "l4", "l5"}) +
                               Record({"Bob \x84", "Say \"hi\", ok", "\x1b[2J", "", "", "", "x"}) +
                               Record({"Cy", "Last"});

TEST(AdminCommands, List) {
  TempDir dir;
  dir.Write("QOR!REQ.DAT", kSmallFile);
  ProcessResult r = Admin(dir, {"list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The author column is 23 characters wide, then two blanks. Padding counts characters and not
  // UTF-8 bytes: "Bob \xC3\xA4" is five characters in six bytes and gets 18 blanks.
  EXPECT_EQ(r.out, "1  Ann" + std::string(20, ' ') + "  Games\n" + "2  Bob \xC3\xA4" +
                       std::string(18, ' ') + "  Say \"hi\", ok\n" + "3  Cy" +
                       std::string(21, ' ') + "  Last\n");
  EXPECT_EQ(r.err, "");
}

// A caller's control characters reach the sysop's terminal as glyphs, never as
// controls.
TEST(AdminCommands, Show) {
  TempDir dir;
  dir.Write("qor!req.dat", kSmallFile);  // found without regard to case
  ProcessResult r = Admin(dir, {"show", "2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The ESC byte appears as the left arrow that code page 437 draws for 0x1B, three bytes in
  // UTF-8. Empty text lines are printed too, so a request always shows five.
  EXPECT_EQ(r.out,
            "Request 2 of 3\nAuthor:  Bob \xC3\xA4\nSubject: Say \"hi\", ok\n"
            "  \xE2\x86\x90[2J\n  \n  \n  \n  x\n");
}

TEST(AdminCommands, ExportJsonAndCsv) {
  TempDir dir;
  dir.Write("QOR!REQ.DAT", kSmallFile);
  ProcessResult json = Admin(dir, {"export", "--format=json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out,
            "[\n"
            "  {\"number\": 1, \"author\": \"Ann\", \"subject\": \"Games\", \"text\": [\"l1\", "
            "\"l2\", \"l3\", \"l4\", \"l5\"], \"torn\": false},\n"
            "  {\"number\": 2, \"author\": \"Bob \xC3\xA4\", \"subject\": \"Say \\\"hi\\\", ok\", "
            "\"text\": [\"\\u001b[2J\", \"\", \"\", \"\", \"x\"], \"torn\": false},\n"
            "  {\"number\": 3, \"author\": \"Cy\", \"subject\": \"Last\", \"text\": [\"\", \"\", "
            "\"\", \"\", \"\"], \"torn\": false}\n"
            "]\n");
  // The option stands before the command here and after it above; both orders must work.
  ProcessResult csv = Admin(dir, {"--format=csv", "export"});
  EXPECT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "number,author,subject,text1,text2,text3,text4,text5,torn\r\n"
            "1,\"Ann\",\"Games\",\"l1\",\"l2\",\"l3\",\"l4\",\"l5\",no\r\n"
            "2,\"Bob \xC3\xA4\",\"Say \"\"hi\"\", ok\",\"\x1b[2J\",\"\",\"\",\"\",\"x\",no\r\n"
            "3,\"Cy\",\"Last\",\"\",\"\",\"\",\"\",\"\",no\r\n");
  TempDir empty;
  empty.Write("QOR!REQ.DAT", "");
  EXPECT_EQ(Admin(empty, {"export", "--format=json"}).out, "[]\n");
}

// A field a spreadsheet would take for a formula is exported as text: a leading '
// inside the quotes. JSON has no formulas and keeps the field as it is.
TEST(AdminCommands, CsvQuotesFormulasAsText) {
  struct Case {
    std::string field;
    std::string csv;
  } cases[] = {
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "\"'+1\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\t=1", "\"'\t=1\""},
      {"a=1", "\"a=1\""},
      {" =1", "\" =1\""},
      {"'=1", "\"'=1\""},
      {"", "\"\""},
  };
  std::string file;
  for (const Case& k : cases) file += Record({k.field, k.field, k.field});
  TempDir dir;
  dir.Write("QOR!REQ.DAT", file);
  ProcessResult csv = Admin(dir, {"export", "--format=csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  ProcessResult json = Admin(dir, {"export", "--format=json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.field);
    const std::string row = std::to_string(i + 1) + "," + k.csv + "," + k.csv + "," + k.csv +
                            ",\"\",\"\",\"\",\"\",no\r\n";
    EXPECT_NE(csv.out.find("\n" + row), std::string::npos) << csv.out;
  }
  EXPECT_NE(json.out.find("\"author\": \"=HYPERLINK(\\\"x\\\")\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"author\": \"-2+3\", \"subject\": \"-2+3\", \"text\": [\"-2+3\""),
            std::string::npos)
      << json.out;
}

// A delete cuts exactly the records' bytes: other records' odd line ends and an end
// mark stay as they were, and the file keeps its mode.
TEST(AdminCommands, DeleteKeepsEveryOtherByte) {
  TempDir dir;
  // Seven lines like any other record: the CR alone ends the author, CR LF ends the subject, and
  // five empty lines follow.
  const std::string odd = "Dee\rSubj\r\n\r\n\r\n\r\n\r\n\r\n";  // a CR alone ends a line too
  dir.Write("QOR!REQ.DAT", kSmallFile + odd + "\x1A");
  // A rewrite puts a new file in place of the old one, so the mode has to be carried over.
  ASSERT_EQ(chmod(dir.File("QOR!REQ.DAT").c_str(), 0640), 0);
  // Numbers refer to the file as it was before the command. Taken one after another, deleting 1
  // would shift the rest and 3 would then name Dee's record. The repeated 3 counts once, and the
  // report lists the numbers in ascending order.
  ProcessResult r = Admin(dir, {"delete", "3", "1", "3"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "deleted 2 requests (1, 3); 2 left\n");
  EXPECT_EQ(dir.Read("QOR!REQ.DAT"),
            Record({"Bob \x84", "Say \"hi\", ok", "\x1b[2J", "", "", "", "x"}) + odd + "\x1A");
  struct stat st {};
  ASSERT_EQ(stat(dir.File("QOR!REQ.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.List().size(), 1u) << "no temporary file left behind";

  EXPECT_EQ(Admin(dir, {"delete", "1", "2"}).exit_code, 0);
  // The end mark belongs to no request, so it remains when the last one is gone.
  EXPECT_EQ(dir.Read("QOR!REQ.DAT"), "\x1A");
  EXPECT_EQ(Admin(dir, {"list"}).out, "");
}

// What check reports, file by file; --repair moves only a torn tail.
TEST(AdminCheck, ReportsWhatTheDoorDoesNotWrite) {
  const std::string a = Record({"A", "s"}), b = Record({"B", "t"});
  struct Case {
    const char* what;
    std::string bytes;
    int code;
    std::vector<std::string> notes;  // each found in the report
  } cases[] = {
      {"whole records", a + b, 0, {"2 requests, 32 bytes\n", "ok\n"}},
      {"an empty file", "", 0, {"0 requests, 0 bytes\n", "ok\n"}},
      {"an end mark at the end", a + "\x1A", 0, {"an end mark (Ctrl-Z) at byte 16", "ok\n"}},
      {"bytes after the mark",
       a + "\x1A" + b,
       3,
       {"the end mark at byte 16 is followed by 16 bytes the board never reads"}},
      {"a CR alone", "A\rs\r\n\r\n\r\n\r\n\r\n\r\n", 3, {"line 1: ends in CR without LF"}},
      // The board reads an LF alone as a line end (a file edited on Linux).
      {"an LF alone",
       a + "B\nx\r\nt\r\n\r\n\r\n\r\n\r\n\r\n",
       3,
       {"line 8: ends in LF without CR"}},
      {"a long line",
       Record({std::string(300, 'x')}),
       3,
       {"line 1: 300 characters long; the board shows the first 255"}},
      {"a torn tail",
       a + "B\r\nhalf a li",
       3,
       {"line 9: has no line end", "request 2 is torn: 1 of 7 lines, 12 bytes from byte 16"}},
      {"a torn tail of whole lines before a mark",
       a + "B\r\nt\r\n\x1A",
       3,
       {"request 2 is torn: 2 of 7 lines, 6 bytes from byte 16"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    dir.Write("QOR!REQ.DAT", k.bytes);
    ProcessResult r = Admin(dir, {"check"});
    EXPECT_EQ(r.exit_code, k.code) << r.out << r.err;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.out.rfind("QOR!REQ.DAT: ", 0), 0u) << r.out;
    for (const std::string& note : k.notes) EXPECT_NE(r.out.find(note), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read("QOR!REQ.DAT"), k.bytes) << "check alone changes nothing";
  }
}

TEST(AdminCheck, RepairMovesATornTailAside) {
  const std::string whole = SeedRecord() + Record({"Ann", "Games"});
  TempDir dir;
  dir.Write("QOR!REQ.DAT", whole + "Bob\r\nhalf" + "\x1A");
  // The torn part is "Bob\r\n" and "half", 5 + 4 = 9 bytes. The end mark after it is not part of
  // it and stays in the data file.
  ProcessResult r = Admin(dir, {"check", "--repair"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("moved the torn request (9 bytes) to QOR!REQ.DAT.torn\nok\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(dir.Read("QOR!REQ.DAT"), whole + "\x1A");
  EXPECT_EQ(dir.Read("QOR!REQ.DAT.torn"), "Bob\r\nhalf");
  EXPECT_EQ(Admin(dir, {"check"}).exit_code, 0);

  // A second repair adds to the side file; a file with other damage still says so.
  dir.Write("QOR!REQ.DAT", "A\rs\r\n\r\n\r\n\r\n\r\n\r\nCy\r\n");
  r = Admin(dir, {"check", "--repair"});
  // The tail "Cy\r\n" is moved, but the CR alone in the first record is left as it is, so damage
  // remains and the code is still 3.
  EXPECT_EQ(r.exit_code, 3) << r.out;
  EXPECT_EQ(dir.Read("QOR!REQ.DAT"), "A\rs\r\n\r\n\r\n\r\n\r\n\r\n");
  // Tails are appended with nothing between them, so the side file holds exactly the bytes that
  // were taken out.
  EXPECT_EQ(dir.Read("QOR!REQ.DAT.torn"), "Bob\r\nhalfCy\r\n");
}

// A temporary copy no rewrite holds is named by check and removed by check --repair,
// which waits for a rewrite's lock first; one being written, and other names that
// only look alike, are left alone.
TEST(AdminCheck, NamesAndRemovesStaleTemporaryCopies) {
  TempDir dir;
  dir.Write("QOR!REQ.DAT", kSmallFile);
  dir.Write(".qorreq-Ab12Cd", kSmallFile);  // left by a rewrite that was killed
  dir.Write(".qorreq-live01", "x");         // being written: its writer holds it
  dir.Write(".qorreq-short", "x");
  dir.Write("qorreq-Ab12Cd", "x");
  int live = open(dir.File(".qorreq-live01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(live, LOCK_EX), 0);

  ProcessResult r = Admin(dir, {"check"});
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("\n  .qorreq-Ab12Cd is a stale temporary copy, left by a rewrite that was "
                       "killed\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("live01"), std::string::npos) << r.out;
  EXPECT_TRUE(dir.Exists(".qorreq-Ab12Cd")) << "check alone changes nothing";

  // A node holds the data file's lock for a while: the repair waits for it.
  auto held = std::make_unique<kit::base::DosFile>();
  ASSERT_EQ(door::OpenDataFileLocked(*held, dir.File("QOR!REQ.DAT"), 0), 0);
  bool stale_while_held = false;
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stale_while_held = dir.Exists(".qorreq-Ab12Cd");
    held->Close();
  });
  r = Admin(dir, {"check", "--repair"});
  release.join();
  EXPECT_TRUE(stale_while_held) << "removed while the lock was held elsewhere";
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("removed the stale temporary copy .qorreq-Ab12Cd\nok\n"), std::string::npos)
      << r.out;
  const std::vector<std::string> left = dir.List();
  EXPECT_EQ(
      std::set<std::string>(left.begin(), left.end()),
      (std::set<std::string>{"QOR!REQ.DAT", ".qorreq-live01", ".qorreq-short", "qorreq-Ab12Cd"}));
  EXPECT_EQ(dir.Read("QOR!REQ.DAT"), kSmallFile);
  close(live);
}

// The step at which the child below ends itself, and with which signal.
kit::base::ReplaceStep kill_at;
int kill_with;

// A delete killed by SIGINT, SIGTERM or SIGHUP at each step of its rewrite leaves
// the old file or the new one, whole, and no temporary copy; the signal still ends
// the tool.
TEST(AdminRewrite, KilledAtEachStepLeavesNoCopy) {
  using kit::base::ReplaceStep;
  const std::string after =
      Record({"Bob \x84", "Say \"hi\", ok", "\x1b[2J", "", "", "", "x"}) + Record({"Cy", "Last"});
  struct Case {
    ReplaceStep step;
    bool replaced;
  } cases[] = {{ReplaceStep::TempMade, false},
               {ReplaceStep::Written, false},
               {ReplaceStep::Synced, false},
               {ReplaceStep::Renamed, true}};
  for (const Case& k : cases) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(k.step)) + " " + strsignal(sig));
      TempDir dir;
      dir.Write("QOR!REQ.DAT", kSmallFile);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        kill_at = k.step;
        kill_with = sig;
        kit::base::SetReplaceStepHook(+[](ReplaceStep step) {
          if (step == kill_at) raise(kill_with);
        });
        kit::base::RemoveTemporaryOnSignals();
        std::string out, err;
        tools::RunAdmin({"--file=" + dir.File("QOR!REQ.DAT"), "delete", "1"}, out, err);
        _exit(0);  // the signal did not end it
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(dir.List(), std::vector<std::string>{"QOR!REQ.DAT"});
      EXPECT_EQ(dir.Read("QOR!REQ.DAT"), k.replaced ? after : kSmallFile);
    }
  }
}

// Requests a node kept beside the data file (its lock held past the bound): check
// names each, merge adds them oldest first behind the data, before the end mark,
// and removes their files; one that is not whole requests stays where it is.
TEST(AdminKept, CheckNamesKeptRequestsAndMergeAddsThem) {
  const std::string whole = SeedRecord() + Record({"Ann", "Games"});
  TempDir dir;
  dir.Write("QOR!REQ.DAT", whole + "\x1A");
  dir.Write("QOR!REQ.DAT.kept-20261231-204501-3", Record({"Cy", "Later"}));
  dir.Write("QOR!REQ.DAT.kept-20261231-204500-2", Record({"Bob", "First"}));
  dir.Write("QOR!REQ.DAT.kept-20261231-204502-4", "torn\r\n");
  ProcessResult r = Admin(dir, {"check"});
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("  kept request QOR!REQ.DAT.kept-20261231-204500-2: author Bob, subject "
                       "First (qorreq-admin merge adds it)\n"
                       "  kept request QOR!REQ.DAT.kept-20261231-204501-3: author Cy, subject "
                       "Later (qorreq-admin merge adds it)\n"),
            std::string::npos)
      << r.out;

  r = Admin(dir, {"merge"});
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  EXPECT_EQ(r.out,
            "left QOR!REQ.DAT.kept-20261231-204502-4: not whole requests as the door writes "
            "them\nmerged 2 kept requests into QOR!REQ.DAT; 4 in all\n");
  EXPECT_EQ(dir.Read("QOR!REQ.DAT"),
            whole + Record({"Bob", "First"}) + Record({"Cy", "Later"}) + "\x1A");
  EXPECT_EQ(dir.List().size(), 2u) << "the merged files are gone, the torn one stays";
  unlink(dir.File("QOR!REQ.DAT.kept-20261231-204502-4").c_str());
  EXPECT_EQ(Admin(dir, {"check"}).exit_code, 0);
  r = Admin(dir, {"merge"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "no kept requests beside QOR!REQ.DAT\n");
}

TEST(AdminArguments, EachBadArgumentIsNamed) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;  // on standard error
  } cases[] = {
      {{}, 1, "no command given"},
      {{"lsit"}, 1, "unknown command \"lsit\""},
      {{"list", "--verbose"}, 1, "unknown option \"--verbose\""},
      {{"list", "2"}, 1, "list takes no operand (\"2\")"},
      {{"show"}, 1, "show takes one request number"},
      {{"show", "1", "2"}, 1, "show takes one request number"},
      {{"show", "x"}, 1, "\"x\" is not a request number"},
      {{"show", "0"}, 1, "\"0\" is not a request number"},
      {{"show", "-1"}, 1, "unknown option \"-1\""},
      {{"show", "4"}, 1, "there is no request 4: QOR!REQ.DAT holds 3"},
      {{"delete"}, 1, "delete needs request numbers"},
      {{"delete", "2", "9"}, 1, "there is no request 9"},
      {{"delete", "1x"}, 1, "\"1x\" is not a request number"},
      {{"export"}, 1, "export needs --format=json or --format=csv"},
      {{"export", "--format=xml"}, 1, "unknown export format \"xml\""},
      {{"list", "--format=csv"}, 1, "--format is for export only"},
      {{"list", "--repair"}, 1, "--repair is for check only"},
      {{"--file=", "list"}, 1, "--file= needs a path"},
      {{"--file=none.dat", "list"}, 2, "none.dat: No such file or directory"},
      {{"--file=sub", "list"}, 2, "sub: Is a directory"},
      {{"--file=sub", "delete", "1"}, 2, "sub: Is a directory"},
  };
  for (const Case& k : cases) {
    std::string line;
    for (const std::string& a : k.args) line += a + " ";
    SCOPED_TRACE(line);
    TempDir dir;
    dir.Write("QOR!REQ.DAT", kSmallFile);
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    ProcessResult r = Admin(dir, k.args);
    EXPECT_EQ(r.exit_code, k.code) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("qorreq-admin: " + k.message, 0), 0u) << r.err;
    EXPECT_EQ(dir.Read("QOR!REQ.DAT"), kSmallFile);
  }
  TempDir dir;
  ProcessResult help = Admin(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: qorreq-admin"), std::string::npos);
  EXPECT_EQ(Admin(dir, {"list"}).exit_code, 2) << "no data file in the directory";
}

// The door's append checks, once it holds the lock, that the name still leads to the
// file it opened: a rewrite renames a new file over it.
TEST(AdminRewrite, AReplacedFileIsToldApartAndReopened) {
  TempDir dir;
  const std::string name = dir.File("QOR!REQ.DAT");
  dir.Write("QOR!REQ.DAT", "old");
  kit::base::DosFile before;
  ASSERT_EQ(door::OpenDataFileLocked(before, name, 0), 0);
  EXPECT_TRUE(before.IsNamedBy(name));
  ASSERT_EQ(kit::base::ReplaceFile(name, "new"), 0);
  EXPECT_FALSE(before.IsNamedBy(name)) << "the lock held guards the old file only";
  before.Close();
  kit::base::DosFile after;
  ASSERT_EQ(door::OpenDataFileLocked(after, name, 0), 0);
  EXPECT_TRUE(after.IsNamedBy(name));
  char buf[8] = {};
  EXPECT_EQ(after.Read(buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf), "new");
  EXPECT_EQ(dir.List().size(), 1u);
}

// A node saving holds the lock: the tool waits for it, and names a lock that is
// never let go.
TEST(AdminRewrite, WaitsForANodesLock) {
  TempDir dir;
  dir.Write("QOR!REQ.DAT", kSmallFile);
  auto held = std::make_unique<kit::base::DosFile>();
  ASSERT_EQ(door::OpenDataFileLocked(*held, dir.File("QOR!REQ.DAT"), 0), 0);
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held->Close();
  });
  ProcessResult r = Admin(dir, {"delete", "1"});
  release.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(door_test::SplitRecords(dir.Read("QOR!REQ.DAT")).size(), 2u);

  kit::base::DosFile forever;
  ASSERT_EQ(door::OpenDataFileLocked(forever, dir.File("QOR!REQ.DAT"), 0), 0);
  // The bound (half a minute) passes in half a second on a clock sixty times as fast.
  r = testing_support::RunCommand(
      testing_support::WithProgram(QOR_FAKETIME_PATH,
                                   {"-f", "+0 x60", QORREQ_ADMIN_PATH, "delete", "1"}),
      dir.path(), {"LC_ALL=C"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "qorreq-admin: QOR!REQ.DAT: stays locked by another program (a node saving?); try "
            "again\n");
  EXPECT_EQ(door_test::SplitRecords(dir.Read("QOR!REQ.DAT")).size(), 2u);
}

#ifdef QOR_HAVE_VTERM

// Cursor to row 13, column 31, then a colour change: the bytes taken as the sign that the menu is
// up and a key can be sent.
const std::string kMenuReady = "\x1b[13;31H\x1b[0;36m";

// The door fills an input field with dots and steps back to its start with one cursor-left per
// column; this builds the stepping back.
std::string Lefts(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\x1b[1D";
  return s;
}

// Sixteen callers save at once while the sysop deletes old requests one by one:
// every saved request is kept whole, and every deleted one stays deleted.
TEST(AdminWithDoors, DeleteWhileSixteenNodesSave) {
  constexpr int kNodes = 16;
  constexpr int kOld = 1000;
  TempDir board;
  door_test::InstallBackground(board);
  std::string file = SeedRecord();
  // The seed record stays number 1 throughout, so old request i starts as number i + 2.
  for (int i = 0; i < kOld; ++i) file += Record({"old " + std::to_string(i), "x"});
  board.Write("QOR!REQ.DAT", file);

  // Members are destroyed in reverse order: the door is ended before the directory with its drop
  // files goes away.
  struct Node {
    TempDir dir;
    std::unique_ptr<testing_support::DoorProcess> door;
  };
  std::vector<std::unique_ptr<Node>> nodes;
  for (int n = 0; n < kNodes; ++n) {
    auto node = std::make_unique<Node>();
    door_test::WriteDropFiles(node->dir.path(), false);
    testing_support::DoorLaunch launch;
    // All doors share the board's directory, and with it the data file, but each reads its drop
    // files from its own directory.
    launch.args = {"-N1"};
    launch.cwd = board.path();
    launch.env = {"PCEXPRESS=" + node->dir.path(), "LC_ALL=C"};
    node->door = std::make_unique<testing_support::DoorProcess>(launch);
    nodes.push_back(std::move(node));
  }
  // One letter per node, 'A' for 0 up to 'P' for 15, filling all 73 columns, so a line mixed from
  // two nodes' saves would show.
  auto text = [](int n) { return std::string(73, static_cast<char>('A' + n)); };
  const std::string field = std::string(73, '\xFA') + Lefts(73);
  for (int n = 0; n < kNodes; ++n) {
    auto& door = *nodes[n]->door;
    ASSERT_TRUE(door.WaitFor(kMenuReady)) << n << door.Stdout() << door.Stderr();
    door.Send("a");
    ASSERT_TRUE(door.WaitFor(std::string(23, '\xFA') + Lefts(23))) << n;
    door.Send("node " + std::to_string(n) + "\rsubject\r");
    for (int i = 1; i <= 5; ++i) {
      ASSERT_TRUE(door.WaitFor(field)) << n << " " << i;
      // The fifth line is sent without its Enter, which holds every node just short of saving
      // until all sixteen have got this far.
      door.Send(text(n) + (i < 5 ? "\r" : ""));
    }
    ASSERT_TRUE(door.WaitFor(text(n))) << n;
  }
  // Sent to all nodes in one quick pass so that their saves fall close together.
  for (auto& node : nodes) node->door->Send("\r");
  // The deletes start once every node shows its last dots but one, half a second
  // before its save, and go on until every node has saved.
  for (auto& node : nodes) ASSERT_TRUE(node->door->WaitFor("Saving to datafile......."));

  // The oldest remaining old request is always number 2: saves only add at the end.
  int deleted = 0;
  // Counts saved requests by their author line. The seed record comes first, so every author "node
  // N" has a line end before it, and the text lines, all one letter, cannot match.
  auto saves = [&board] {
    const std::string bytes = board.Read("QOR!REQ.DAT");
    int n = 0;
    for (size_t at = bytes.find("\r\nnode "); at != std::string::npos;
         at = bytes.find("\r\nnode ", at + 1)) {
      ++n;
    }
    return n;
  };
  // The first condition bounds the loop: if some node never saves, it stops when the old requests
  // run out, and the exit checks below report that node.
  while (deleted < kOld && saves() < kNodes) {
    ProcessResult r = Admin(board, {"delete", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ++deleted;
  }
  for (int n = 0; n < kNodes; ++n) {
    ASSERT_TRUE(nodes[n]->door->WaitExit(30000)) << n;
    EXPECT_EQ(nodes[n]->door->ExitCode(), 0) << n;
  }
  // Puts the count in the test report, since it varies from run to run.
  RecordProperty("deleted_while_saving", deleted);

  std::vector<std::string> records = door_test::SplitRecords(board.Read("QOR!REQ.DAT"));
  // With 40 deletes, for example, this is 1 + 960 + 16 = 977 records.
  ASSERT_EQ(records.size(), static_cast<size_t>(1 + kOld - deleted + kNodes));
  EXPECT_EQ(records[0], SeedRecord());
  std::vector<int> old;
  std::set<int> saved;
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i].rfind("old ", 0) == 0) {
      // atoi stops at the CR after the number. The comparison of the whole record then catches a
      // torn or altered one.
      old.push_back(std::atoi(records[i].c_str() + 4));
      EXPECT_EQ(records[i], Record({"old " + std::to_string(old.back()), "x"}));
      continue;
    }
    int n = std::atoi(records[i].c_str() + 5);
    EXPECT_EQ(records[i], Record({"node " + std::to_string(n), "subject", text(n), text(n), text(n),
                                  text(n), text(n)}));
    // A set, so a request saved twice counts once; together with the record total above, sixteen
    // distinct numbers mean one record per node.
    saved.insert(n);
  }
  EXPECT_EQ(saved.size(), static_cast<size_t>(kNodes)) << "every saved request kept";
  ASSERT_EQ(old.size(), static_cast<size_t>(kOld - deleted));
  for (size_t i = 0; i < old.size(); ++i) {
    // Deletes took the oldest first, so the rest must run on without a gap: after 40 deletes, 40
    // to 999 in order.
    EXPECT_EQ(old[i], deleted + static_cast<int>(i)) << "none of the deleted came back";
  }
}

#endif  // QOR_HAVE_VTERM

}  // namespace

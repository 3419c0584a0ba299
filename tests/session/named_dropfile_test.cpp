// The drop file --dropfile names, read into the session and handed back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <optional>
#include <string>
#include <vector>

#include "kit/base/files.h"
#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/console/screen.h"
#include "kit/output/macros.h"
#include "kit/serial/port.h"
#include "kit/session/dropfile_formats.h"
#include "kit/session/dropfiles.h"
#include "kit/session/session.h"
#include "kit/sysop/sysop.h"
#include "tests/support/drop_texts.h"
#include "tests/support/env.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"
#include "tools/drop_writer.h"

namespace {

using namespace kit::base;
using namespace kit::session;
using testing_support::TempDir;
using testing_support::TextCaller;

// A row of the local screen without its trailing blanks.
std::string RowText(int row) {
  std::string s;
  for (int col = 1; col <= kit::console::TextScreen::kCols; ++col)
    s += static_cast<char>(kit::console::Screen().At(col, row).ch);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

class NamedDropFileTest : public ::testing::Test {
 protected:
  ~NamedDropFileTest() override { SetArgs({}); }

  // The command line after the program's name.
  void SetArgs(const std::vector<std::string>& args) {
    args_ = {"qorreq"};
    args_.insert(args_.end(), args.begin(), args.end());
    argv_.clear();
    for (std::string& a : args_) argv_.push_back(a.data());
    SetCommandLine(static_cast<int>(argv_.size()), argv_.data());
  }
  // StartSession with these switches in a kit just reset, then body, then the exit
  // chain.
  int Start(
      const std::vector<std::string>& args, const std::function<void()>& body = [] {}) {
    SetArgs(args);
    fixture.reset();
    fixture.emplace();
    return kit().Run([&] {
      StartSession();
      body();
    });
  }

  testing_support::KitFixture& kit() { return *fixture; }

  std::optional<testing_support::KitFixture> fixture{std::in_place};
  TempDir dir;
  testing_support::ScopedEnv env{"PCEXPRESS", "/nonexistent"};
  TextCaller caller;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

// Each format fills the session: the alias (or the real name) on the status bar,
// node 12, the level and minutes, the remote line, the kit's own colours.
TEST_F(NamedDropFileTest, EachFormatFillsTheSession) {
  struct Case {
    const char* file;
    std::string text;
    std::vector<std::string> more_args;
    const char* name;
    const char* board;
  } cases[] = {
      {"DOOR32.SYS", testing_support::Door32Text(caller, 2, 5), {}, "ANNIE", ""},
      {"DOOR.SYS", testing_support::DoorSysText(caller, 1), {}, "ANNIE", ""},
      {"DORINFO12.DEF", testing_support::DorInfoText(caller, 1), {}, "Ann Example", "Test Board"},
      {"CHAIN.TXT",
       testing_support::ChainText(caller, true, 1),
       {"--node=12"},
       "ANNIE",
       "Test Board"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir node;
    node.Write(c.file, c.text);
    std::vector<std::string> args = {"--dropfile=" + node.File(c.file)};
    args.insert(args.end(), c.more_args.begin(), c.more_args.end());
    int code = Start(args, [&] {
      EXPECT_TRUE(Session.DoorInfoLoaded);
      EXPECT_FALSE(Session.LocalMode);
      EXPECT_TRUE(Session.CarrierCheck);
      EXPECT_TRUE(Session.AnsiColour);
      EXPECT_EQ(Session.TimeAllowedMins, 45);
      EXPECT_EQ(Session.NodeNumber, 12u);
      EXPECT_EQ(DoorInfo.Get(di::UserName), c.name);
      EXPECT_EQ(DoorInfo.Get(di::SecLevel), 50);
      EXPECT_EQ(DoorInfo.Get(di::ScreenLength), 24);
      EXPECT_EQ(BoardConfig.Get(bc::BoardName), c.board);
      EXPECT_EQ(BoardConfig.Get(bc::BoardColor(1)), "\x1b[0;37m") << "the kit's colours";
      kit::output::Text text = "@NODENR@/@SECLEVELS@/@TIMELEFT@/@LOCATION@/@PHONENR@.";
      kit::output::ExpandMacros(text);
      std::string city = std::string(c.file) == "DOOR.SYS" || std::string(c.file) == "DORINFO12.DEF"
                             ? "Springfield"
                             : "";
      EXPECT_EQ(text, "12/50/45/" + city + "/.");
      kit::sysop::ShowStatusBar(9);
      EXPECT_NE(RowText(2).find(std::string(" ") + c.name + "  Time left: 45 min"),
                std::string::npos)
          << RowText(2);
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(kit().line.events.empty()) << "the remote line was opened";
  }
}

// Of a directory's drop files the newest is read: an earlier call's DOOR32.SYS
// beside this call's CHAIN.TXT loses to it. Names match without regard to case.
TEST_F(NamedDropFileTest, ADirectoryGivesItsNewestDropFile) {
  struct Case {
    std::vector<std::pair<std::string, long>> files;  // name, modified (seconds)
    DropKind kind;
    const char* read;
  } cases[] = {
      {{{"DOOR32.SYS", 1000}, {"CHAIN.TXT", 2000}}, DropKind::ChainTxt, "CHAIN.TXT"},
      {{{"door32.sys", 3000}, {"Chain.Txt", 2000}}, DropKind::Door32, "door32.sys"},
      {{{"DOOR.SYS", 1000}, {"DORINFO12.DEF", 1500}, {"DORINFO1.DEF", 1400}},
       DropKind::DorInfo,
       "DORINFO12.DEF"},
      {{{"DOOR.SYS", 2000}, {"DORINFO1.DEF", 1999}, {"PCEDOOR.DA0", 1998}},
       DropKind::DoorSys,
       "DOOR.SYS"},
      // Not a name the kit reads, however new.
      {{{"CHAIN.TXT", 1000}, {"DOOR32.SYS.bak", 9000}, {"DORINFO5.DEF", 9000}},
       DropKind::ChainTxt,
       "CHAIN.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    TempDir node;
    for (const auto& [f, when] : c.files) {
      std::string u = f;
      for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      node.Write(f, u == "CHAIN.TXT"           ? testing_support::ChainText(caller, false, 0)
                    : u == "DOOR.SYS"          ? testing_support::DoorSysText(caller, 0)
                    : u.starts_with("DORINFO") ? testing_support::DorInfoText(caller, 0)
                    : u == "PCEDOOR.DA0"       ? tools::MakeDoorInfo(tools::DemoCaller{})
                                               : testing_support::Door32Text(caller, 0, 0));
      node.SetModified(f, when);
    }
    Start({"--dropfile=" + node.path(), "--node=12"}, [&] {
      EXPECT_EQ(Session.DropFile, c.kind);
      EXPECT_EQ(DropFileInUse(), node.File(c.read));
    });
  }
}

// Files of the same age go by the order DOOR32.SYS, DOOR.SYS, DORINFO<n>.DEF,
// DORINFO1.DEF, CHAIN.TXT, without regard to case.
TEST_F(NamedDropFileTest, ADirectoryIsSearchedInOrder) {
  struct Case {
    std::vector<std::string> files;
    DropKind kind;
  } cases[] = {
      {{"chain.txt", "Door.Sys", "door32.sys"}, DropKind::Door32},
      {{"chain.txt", "Door.Sys", "dorinfo1.def"}, DropKind::DoorSys},
      {{"chain.txt", "DORINFO1.DEF"}, DropKind::DorInfo},
      {{"Chain.Txt"}, DropKind::ChainTxt},
  };
  for (const Case& c : cases) {
    TempDir node;
    for (const std::string& f : c.files) {
      std::string text = f == "chain.txt" || f == "Chain.Txt"
                             ? testing_support::ChainText(caller, false, 0)
                         : f == "Door.Sys"   ? testing_support::DoorSysText(caller, 0)
                         : f == "door32.sys" ? testing_support::Door32Text(caller, 0, 0)
                                             : testing_support::DorInfoText(caller, 0);
      node.Write(f, text);
      node.SetModified(f, 1000);
    }
    Start({"--dropfile=" + node.path()}, [&] {
      EXPECT_EQ(Session.DropFile, c.kind) << c.files.back();
      EXPECT_TRUE(Session.LocalMode);
    });
  }
}

// Only the time fields are written back, with the minutes left, never below 0;
// after -T nothing is written.
TEST_F(NamedDropFileTest, WriteBackChangesOnlyTheTimeFields) {
  struct Case {
    const char* file;
    DropFormat format;
    std::string text;
  } cases[] = {
      {"door32.sys", DropFormat::Door32, testing_support::Door32Text(caller, 0, 0)},
      {"DOOR.SYS", DropFormat::DoorSys, testing_support::DoorSysText(caller, 0)},
      {"DORINFO1.DEF", DropFormat::DorInfo, testing_support::DorInfoText(caller, 0)},
      {"CHAIN.TXT", DropFormat::ChainTxt, testing_support::ChainText(caller, false, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    dir.Write(c.file, c.text);
    Start({"--dropfile=" + dir.File(c.file)}, [&] { kit().clock.Advance(10 * 60 * 1000); });
    EXPECT_EQ(dir.Read(c.file), PatchTimeLeft(c.format, c.text, 35));

    dir.Write(c.file, c.text);
    Start({"--dropfile=" + dir.File(c.file)}, [&] { kit().clock.Advance(50 * 60 * 1000); });
    EXPECT_EQ(dir.Read(c.file), PatchTimeLeft(c.format, c.text, 0)) << "never below 0";

    dir.Write(c.file, c.text);
    Start({"--dropfile=" + dir.File(c.file), "-T"}, [&] { kit().clock.Advance(10 * 60 * 1000); });
    EXPECT_EQ(dir.Read(c.file), c.text) << "-T";
  }
}

// The step at which a child ends itself in the write-back's replace; with
// fill_disk, the disk is full (a file-size limit of 1 byte) while the copy is made.
ReplaceStep kill_at = ReplaceStep::Done;
bool fill_disk = false;
std::string drop_path;  // the drop file, looked at for its lock during the replace
void KillAtStep(ReplaceStep step) {
  rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
  if (fill_disk && step == ReplaceStep::TempMade) lim.rlim_cur = 1;
  if (fill_disk && (step == ReplaceStep::TempMade || step == ReplaceStep::Failed)) {
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  if (step == ReplaceStep::Written && !drop_path.empty()) {
    // The BBS's own look at the file meanwhile: it must find the file locked.
    int fd = open(drop_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lk {};
    lk.l_type = F_RDLCK;
    lk.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lk) == 0) _exit(43);
    close(fd);
  }
  if (step == kill_at) _exit(42);
}

// Every format's write-back, the process killed after each step of the replace or
// the disk full (a file-size limit): the file holds its old bytes or its new ones,
// whole, with its mode and owner, and locked against the BBS all the while; a
// write-back that failed is named on the console and in the session log.
TEST_F(NamedDropFileTest, AWriteBackNeverTears) {
  tools::DemoCaller demo;
  demo.local_logon = true;
  struct Case {
    const char* file;
    std::string text;
  } cases[] = {
      {"DOOR32.SYS", testing_support::Door32Text(caller, 0, 0)},
      {"DOOR.SYS", testing_support::DoorSysText(caller, 0)},
      {"DORINFO1.DEF", testing_support::DorInfoText(caller, 0)},
      {"CHAIN.TXT", testing_support::ChainText(caller, false, 0)},
      {"PCEDOOR.DA0", tools::MakeDoorInfo(demo)},
  };
  dir.Write("EXPRESS.CF0", tools::MakeBoardConfig());
  const std::string log = dir.File("s.log");
  const uid_t owner = geteuid() == 0 ? 4321 : geteuid();
  const gid_t group = geteuid() == 0 ? 8765 : getegid();
  // One session in a child process: the step ends it, or full fills the disk.
  auto run_child = [&](const Case& c, ReplaceStep step, bool full) {
    dir.Write(c.file, c.text);
    EXPECT_EQ(chmod(dir.File(c.file).c_str(), 0640), 0);
    // Run as root, the file belongs to another user, as the BBS's own files may.
    if (geteuid() == 0) {
      EXPECT_EQ(chown(dir.File(c.file).c_str(), owner, group), 0);
    }
    pid_t pid = fork();
    if (pid == 0) {
      kill_at = step;
      fill_disk = full;
      drop_path = dir.File(c.file);
      SetReplaceStepHook(KillAtStep);
      Start({"--dropfile=" + dir.File(c.file), "--log=" + log},
            [&] { kit().clock.Advance(10 * 60 * 1000); });
      SetReplaceStepHook(nullptr);
      std::ofstream(dir.File("console.txt"), std::ios::binary) << kit().console.plain;
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(run_child(c, ReplaceStep::Done, false), 42);
    const std::string after = dir.Read(c.file);
    ASSERT_NE(after, c.text);
    struct {
      ReplaceStep step;
      bool replaced;
    } steps[] = {{ReplaceStep::TempMade, false},
                 {ReplaceStep::Written, false},
                 {ReplaceStep::Synced, false},
                 {ReplaceStep::Renamed, true}};
    for (const auto& s : steps) {
      SCOPED_TRACE(static_cast<int>(s.step));
      EXPECT_EQ(run_child(c, s.step, false), 42);
      EXPECT_EQ(dir.Read(c.file), s.replaced ? after : c.text);
      struct stat st {};
      ASSERT_EQ(stat(dir.File(c.file).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(st.st_uid, owner);
      EXPECT_EQ(st.st_gid, group);
    }
    // The disk full: the file's copy cannot be written, the file is as it was.
    unlink(log.c_str());
    EXPECT_EQ(run_child(c, ReplaceStep::Done, true), 0);
    EXPECT_EQ(dir.Read(c.file), c.text);
    const std::string named = "Could not write back " + dir.File(c.file) + ": File too large";
    EXPECT_NE(dir.Read("console.txt").find(named), std::string::npos) << dir.Read("console.txt");
    EXPECT_NE(
        dir.Read("s.log").find(" write-back failed: " + dir.File(c.file) + ": File too large\n"),
        std::string::npos)
        << dir.Read("s.log");
    for (const std::string& name : dir.List()) {
      if (name.starts_with(kit::session::WriteBackPrefix())) unlink(dir.File(name).c_str());
    }
    unlink(dir.File(c.file).c_str());
  }
}

// The handle of DOOR32.SYS names the line; --line names it instead, for any format.
TEST_F(NamedDropFileTest, TheLineComesFromTheFileOrFromLine) {
  dir.Write("DOOR32.SYS", testing_support::Door32Text(caller, 2, 7));
  Start({"--dropfile=" + dir.File("DOOR32.SYS")}, [&] {
    EXPECT_EQ(kit::serial::LineOverride(), "fd:7");
    EXPECT_EQ(LineOverrideSource(), dir.File("DOOR32.SYS") + " line 2");
    EXPECT_EQ(DoorInfo.Get(di::ComPort), 1);
  });
  Start({"--line=stdio", "--dropfile=" + dir.File("DOOR32.SYS")}, [&] {
    EXPECT_EQ(kit::serial::LineOverride(), "stdio");
    EXPECT_EQ(LineOverrideSource(), "--line");
  });
  dir.Write("DOOR.SYS", testing_support::DoorSysText(caller, 3));
  Start({"--dropfile=" + dir.File("DOOR.SYS")}, [&] {
    EXPECT_EQ(kit::serial::LineOverride(), "") << "COM3 by the VUDUDA_COM3 rule";
    EXPECT_EQ(DoorInfo.Get(di::ComPort), 3);
  });
  // -L keeps any session local.
  Start({"--dropfile=" + dir.File("DOOR32.SYS"), "-L"}, [&] { EXPECT_TRUE(Session.LocalMode); });
}

// DOOR32.SYS line 2 is read only where the session takes its line from it (comm
// type 1 or 2 without --line); elsewhere any text there is accepted and unused, as
// ENiGMA's -1 and Synchronet's comm type 0 with -1 under their stdio modes.
TEST_F(NamedDropFileTest, Door32LineTwoIsReadOnlyWhereItNamesTheLine) {
  for (const char* line2 : {"5", "-1", "", "socket", "99999999999"}) {
    for (int comm : {0, 1, 2}) {
      for (bool line_option : {false, true}) {
        SCOPED_TRACE(std::string("line 2 \"") + line2 + "\", comm type " + std::to_string(comm) +
                     (line_option ? ", --line" : ""));
        std::string text = testing_support::Door32Text(caller, comm, 0);
        text.replace(text.find("\r\n") + 2, 1, line2);
        dir.Write("DOOR32.SYS", text);
        std::vector<std::string> args = {"--dropfile=" + dir.File("DOOR32.SYS")};
        if (line_option) args.push_back("--line=fd:9");
        bool descriptor = std::string(line2) == "5";
        bool refused = comm != 0 && !line_option && !descriptor;
        bool remote = comm != 0 || line_option;
        std::string line = line_option ? "fd:9" : comm != 0 ? "fd:5" : "";
        int code = Start(args, [&] {
          EXPECT_EQ(Session.LocalMode, !remote);
          EXPECT_EQ(kit::serial::LineOverride(), line);
        });
        EXPECT_EQ(code, refused ? kDropFileFault : 0);
        EXPECT_EQ(kit().line.events.empty(), refused || !remote) << "the line opened";
        if (refused) {
          EXPECT_NE(kit().console.plain.find("ERROR #4 " + dir.File("DOOR32.SYS") + " line 2: \"" +
                                             line2 + "\" is not a descriptor\r\n"),
                    std::string::npos)
              << kit().console.plain;
        }
      }
    }
  }
}

// --line names the caller's line, so it makes every format's local logon a remote
// session on that line; without it each stays local, and -L keeps any local.
TEST_F(NamedDropFileTest, LineMakesEveryLocalLogonRemote) {
  tools::DemoCaller demo;
  demo.com_port = 0;  // as a local logon may leave it
  struct Case {
    const char* file;
    std::string text;
    bool by_pcexpress;  // found through PCEXPRESS and -N1, not --dropfile
  } cases[] = {
      {"DOOR32.SYS", testing_support::Door32Text(caller, 0, 0), false},
      {"DOOR.SYS", testing_support::DoorSysText(caller, 0), false},
      {"DORINFO1.DEF", testing_support::DorInfoText(caller, 0), false},
      {"CHAIN.TXT", testing_support::ChainText(caller, false, 0), false},
      {"PCEDOOR.DA1", tools::MakeDoorInfo(demo), false},
      {"PCEDOOR.DA1", tools::MakeDoorInfo(demo), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.by_pcexpress ? " through PCEXPRESS" : ""));
    TempDir node;
    node.Write(c.file, c.text);
    node.Write("EXPRESS.CF1", tools::MakeBoardConfig());
    env.Set("PCEXPRESS", c.by_pcexpress ? node.path() : "/nonexistent");
    std::vector<std::string> args = {"-N1"};
    if (!c.by_pcexpress) args.push_back("--dropfile=" + node.File(c.file));
    for (const char* extra : {"", "--line=fd:9", "-L"}) {
      SCOPED_TRACE(extra);
      std::vector<std::string> with = args;
      if (*extra) with.push_back(extra);
      if (std::string(extra) == "-L") with.push_back("--line=fd:9");
      bool remote = std::string(extra) == "--line=fd:9";
      int code = Start(with, [&] {
        EXPECT_TRUE(Session.DoorInfoLoaded);
        EXPECT_EQ(Session.LocalMode, !remote);
        EXPECT_EQ(Session.CarrierCheck, remote);
      });
      EXPECT_EQ(code, 0) << kit().console.plain;
      EXPECT_EQ(kit().line.events.empty(), !remote) << "the line opened";
      EXPECT_EQ(node.Read(c.file), c.text) << "the logon flag in the BBS's file stays";
    }
  }
}

// A long switch without its value is an incorrect argument; its name is matched
// without regard to case.
TEST_F(NamedDropFileTest, LongSwitchValues) {
  for (const char* arg : {"--dropfile", "--dropfile=", "--line=", "--node=x", "--node=-1"}) {
    EXPECT_EQ(Start({arg}), 1) << arg;
    EXPECT_NE(kit().console.plain.find("ERROR #1 Unknown or incorrect argument"),
              std::string::npos);
  }
  EXPECT_EQ(Start({"--DropFile=" + dir.path() + "/none.sys"}), kDropFileFault);
}

// PCEDOOR.DA<n> through --dropfile: the pair of that directory and digit, as today;
// EXPRESS.CF<n> missing leaves the session local and is named on the console.
TEST_F(NamedDropFileTest, ThePcExpressPairByName) {
  tools::DemoCaller demo;
  demo.local_logon = false;
  dir.Write("pcedoor.da3", tools::MakeDoorInfo(demo));
  dir.Write("EXPRESS.CF3", tools::MakeBoardConfig());
  Start({"--dropfile=" + dir.File("PCEDOOR.DA3")}, [&] {
    EXPECT_EQ(Session.NodeNumber, 3u);
    EXPECT_TRUE(Session.ConfigLoaded);
    EXPECT_FALSE(Session.LocalMode);
    EXPECT_EQ(Session.DropFile, DropKind::PcExpress);
    EXPECT_EQ(BoardConfig.Get(bc::BoardName), "QOR Demo Board");
  });
  ASSERT_EQ(unlink(dir.File("EXPRESS.CF3").c_str()), 0);
  Start({"--dropfile=" + dir.File("PCEDOOR.DA3")}, [&] { EXPECT_TRUE(Session.LocalMode); });
  EXPECT_EQ(kit().console.plain, dir.path() + "/EXPRESS.CF3 is missing: the session is local.\r\n");
}

// Without --dropfile the PCEXPRESS pair is read as before; a missing EXPRESS.CF<n>
// beside PCEDOOR.DA<n> gets its one console line.
TEST_F(NamedDropFileTest, TheMissingConfigurationIsNamed) {
  env.Set("PCEXPRESS", dir.path());
  dir.Write("PCEDOOR.DA1", tools::MakeDoorInfo(tools::DemoCaller{}));
  Start({"-N1"}, [&] {
    EXPECT_TRUE(Session.DoorInfoLoaded);
    EXPECT_TRUE(Session.LocalMode);
  });
  EXPECT_EQ(kit().console.plain, dir.path() + "/EXPRESS.CF1 is missing: the session is local.\r\n");
}

}  // namespace

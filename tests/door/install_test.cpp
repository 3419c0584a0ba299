// The door as a sysop installs it: cmake --install into a temporary prefix,
// --help and --version, and the installed door run. The Debian packages are
// built and checked by scripts/deb.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "door/help.h"
#include "tests/door/board_files.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace {

using testing_support::DoorLaunch;
using testing_support::DoorProcess;
using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kMenuReady = "\x1b[13;31H\x1b[0;36m";
const char* const kScreens[] = {"QOR!REQ.ANS", "TIMEOUT.ANS", "LOCKOUT.ANS", "CHATSTART.ANS",
                                "CHATEND.ANS"};

// --help and --version answer before anything else: anywhere, with no drop file,
// whatever else is on the command line, and case-blind as the long switches are.
TEST(InfoOptions, HelpAndVersionAnywhere) {
  const std::string version = "qorreq (QOR Wishboard) 1.0.0, VUDUdA door kit 2.67\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--version"}, version},
      {{"-N1", "--VERSION", "--help"}, version},
      {{"--help"}, door::HelpText()},
      {{"-Z", "--Help"}, door::HelpText()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args.back());
    TempDir empty;
    auto r = testing_support::RunDoor(k.args, empty.path(), {"PCEXPRESS=/nonexistent"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(empty.List().empty()) << "nothing created";
  }
  // The summary names every long option, the environment and the exit codes.
  const std::string help = door::HelpText();
  for (const char* word : {"--dropfile=PATH",
                           "--line=DEVICE",
                           "--node=N",
                           "--telnet",
                           "--utf8",
                           "--log=PATH",
                           "--caller=NAME",
                           "--minutes=N",
                           "--security=N",
                           "(default 60)",
                           "(default 10)",
                           "--help",
                           "--version",
                           "-N<n>",
                           "-L",
                           "-T",
                           "-A",
                           "-C",
                           "-D",
                           "-I",
                           "-Q",
                           "-?",
                           "PCEXPRESS",
                           "VUDUDA_COM<n>",
                           "VUDUDA_DRIVE_<X>",
                           "QORREQ_LOG",
                           "\n  0 ",
                           "\n  1 ",
                           "\n  4 ",
                           "\n  99 "}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

// A shared build loads ncursesw only when its console first paints: a library that
// cannot be loaded leaves the console headless, named in one console line, and the
// caller's session goes on.
TEST(SharedBuild, AConsoleLibraryThatCannotBeLoadedLeavesTheConsoleHeadless) {
#ifndef QOR_LATE_CURSES_BUILD
  GTEST_SKIP() << "this build links ncursesw in";
#else
  TempDir board, node, lib;
  lib.Write("libncursesw.so.6", "not a library");
  door_test::WriteDropFiles(node.path(), false);
  DoorLaunch launch;
  launch.args = {"-N1"};
  launch.cwd = board.path();
  launch.env = {"PCEXPRESS=" + node.path(), "LC_ALL=C", "TERM=xterm",
                "LD_LIBRARY_PATH=" + lib.path()};
  launch.terminal_rows = 27;
  DoorProcess door(launch);
  ASSERT_TRUE(door.WaitFor(kMenuReady)) << door.Stdout();
  door.DropCarrier();
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.ExitCode(), 99);
  EXPECT_NE(door.Stdout().find("Local console not painted: " + lib.File("libncursesw.so.6")),
            std::string::npos)
      << door.Stdout();
  EXPECT_EQ(door.Stdout().find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
#endif
}

#if defined(QOR_BINARY_DIR) && defined(QOR_CMAKE_COMMAND)

// The kit for door authors, as the prefix holds it.
constexpr const char* kKitFiles[] = {"include/vududa/vududa.hpp",
                                     "include/vududa/vududa.h",
                                     "include/vududa/version.h",
                                     "lib/libvududa.a",
                                     "lib/libvududa.so.2",
                                     "lib/pkgconfig/vududa.pc",
                                     "lib/cmake/vududa/vududaConfig.cmake"};

// The files a prefix holds after cmake --install.
void ExpectInstalled(const std::string& prefix, const std::string& data) {
  EXPECT_EQ(access((prefix + "/bin/qorreq").c_str(), X_OK), 0);
  for (const char* screen : kScreens) {
    EXPECT_EQ(access((data + "/" + screen).c_str(), R_OK), 0) << screen;
  }
  EXPECT_EQ(access((prefix + "/share/man/man1/qorreq.1").c_str(), R_OK), 0);
  for (const char* doc : {"LICENSE", "CHANGELOG.md", "contrib/synchronet/install-xtrn.ini"}) {
    EXPECT_EQ(access((prefix + "/share/doc/qorreq/" + doc).c_str(), R_OK), 0) << doc;
  }
}

// The installed door run from its prefix: --version, the usage screen, and a session
// on a pty against the installed screens copied into the board's directory.
void RunInstalledDoor(const std::string& door_path, const std::string& data) {
  TempDir empty;
  auto version = RunCommand({door_path, "--version"}, empty.path());
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, door::VersionText());

  auto usage = RunCommand({door_path}, empty.path(), {"PCEXPRESS=" + empty.path()});
  EXPECT_EQ(usage.exit_code, 0);
  EXPECT_NE(usage.out.find("Usage:  QOR!REQ.EXE [-Nx] (x = nodenumber)"), std::string::npos)
      << usage.out;

  TempDir board, node;
  door_test::WriteDropFiles(node.path(), false);
  for (const char* screen : kScreens) {
    auto cp = RunCommand({"/bin/cp", data + "/" + screen, board.path()}, board.path());
    ASSERT_EQ(cp.exit_code, 0) << screen;
  }
  DoorLaunch launch;
  launch.program = door_path;
  launch.args = {"-N1"};
  launch.cwd = board.path();
  launch.env = {"PCEXPRESS=" + node.path(), "LC_ALL=C", "TERM=xterm", "LINES=", "COLUMNS="};
  launch.terminal_rows = 27;
  DoorProcess door(launch);
  ASSERT_TRUE(door.WaitFor(kMenuReady)) << door.Stderr();
  door.Send("l");  // the list over the installed background
  ASSERT_TRUE(door.WaitFor("\x1b[12;4H")) << door.Received();
  EXPECT_NE(door.Received().find(board.Read("QOR!REQ.ANS").substr(0, 40)), std::string::npos);
  door.Send("\r");
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.ExitCode(), 0);

  DoorProcess locked(launch);  // the sysop locks the caller out: the installed LOCKOUT
  ASSERT_TRUE(locked.WaitFor(kMenuReady));
  ASSERT_TRUE(locked.SendTerminal("\x1bl"));
  ASSERT_TRUE(locked.WaitFor("The sysop has locked you out.")) << locked.Received();
  ASSERT_TRUE(locked.WaitExit());
  EXPECT_EQ(locked.ExitCode(), 0);
}

TEST(Install, IntoATemporaryPrefixAndRunFromIt) {
  TempDir prefix;
  auto r = RunCommand({QOR_CMAKE_COMMAND, "--install", QOR_BINARY_DIR, "--prefix", prefix.path()},
                      prefix.path(), {}, 120000);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectInstalled(prefix.path(), prefix.path() + "/share/qorreq");
  for (const char* file : kKitFiles) {
    EXPECT_EQ(access((prefix.path() + "/" + file).c_str(), R_OK), 0) << file;
  }
  RunInstalledDoor(prefix.path() + "/bin/qorreq", prefix.path() + "/share/qorreq");
}

#endif

}  // namespace

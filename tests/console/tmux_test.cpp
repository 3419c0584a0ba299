// The local console on a real terminal: programs run inside a detached tmux of 80x27,
// read back with capture-pane. Skipped where tmux is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace {

using testing_support::TempDir;

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A tmux server of its own in a temporary directory, running one shell command that
// records the terminal's modes before and after the program.
class Tmux {
 public:
  explicit Tmux(const std::string& program) {
    sock_ = dir.File("sock");
    std::string script = "stty -g > " + dir.File("before") + "; " + program + "; echo $? > " +
                         dir.File("code") + "; stty -g > " + dir.File("after") + "; sleep 60";
    dir.Write("run.sh", script);
    Run(Tmux_() + " -f /dev/null new-session -d -x 80 -y 27 'sh " + dir.File("run.sh") + "'");
  }
  ~Tmux() { Run(Tmux_() + " kill-server 2>/dev/null"); }

  std::vector<std::string> Capture() { return Lines(Run(Tmux_() + " capture-pane -p")); }
  std::string Cursor() { return Run(Tmux_() + " display -p '#{cursor_x},#{cursor_y}'"); }
  void SendKeys(const std::string& keys) { Run(Tmux_() + " send-keys " + keys); }

  // Waits (generously) until a captured line holds text; its row, or -1.
  int WaitForLine(const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      std::vector<std::string> lines = Capture();
      for (size_t r = 0; r < lines.size(); ++r) {
        if (lines[r].find(text) != std::string::npos) return static_cast<int>(r);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  bool WaitForEnd() {
    for (int i = 0; i < 300 && !dir.Exists("after"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return dir.Exists("after");
  }

  TempDir dir;

 private:
  std::string Tmux_() const { return "tmux -S " + sock_; }
  std::string sock_;
};

bool HaveTmux() { return std::system("command -v tmux > /dev/null 2>&1") == 0; }

TEST(RealTerminal, PaintsUnderTheStatusBarReadsKeysAndPutsTheModesBack) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux tmux(PAINT_CHECK_PATH);
  int title = tmux.WaitForLine("QOR Wishboard");
  ASSERT_EQ(title, 7) << "row 6 of the window is screen row 8";
  std::vector<std::string> screen = tmux.Capture();
  EXPECT_EQ(screen[0].substr(0, 19), " Status bar row one");
  EXPECT_EQ(screen[7].find("QOR Wishboard"), 24u);
  EXPECT_EQ(screen[8].find("\u250C\u2500\u2500\u2510"), 23u);
  EXPECT_EQ(screen[14].find("Cmnd: [ ]"), 23u);
  EXPECT_EQ(tmux.Cursor(), "30,14\n");

  tmux.SendKeys("Up");
  ASSERT_TRUE(tmux.WaitForEnd());
  EXPECT_EQ(tmux.dir.Read("code"), "0\n");
  EXPECT_EQ(tmux.dir.Read("after"), tmux.dir.Read("before"));
  // The terminal's own screen is back, with the plain line written at the end.
  EXPECT_EQ(tmux.WaitForLine("paint check key 0 72"), 0);
  for (const std::string& line : tmux.Capture()) EXPECT_EQ(line.find("QOR Wishboard"), std::string::npos);
}

// A lost carrier by signal ends through the exit chain; a fatal signal kills the
// process, and the terminal is put back all the same.
TEST(RealTerminal, ModesComeBackAfterASignal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    int sig;
    const char* code;
    const char* line;
  } cases[] = {{SIGTERM, "99\n", "No carrier..., Exiting with error level 99."},
               {SIGHUP, "99\n", "No carrier..., Exiting with error level 99."},
               {SIGINT, "130\n", nullptr},
               {SIGQUIT, "131\n", nullptr},
               {SIGSEGV, "139\n", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    TempDir pids;
    Tmux tmux("PAINT_CHECK_PID=" + pids.File("pid") + " " + PAINT_CHECK_PATH);
    ASSERT_EQ(tmux.WaitForLine("QOR Wishboard"), 7);
    int pid = std::atoi(pids.Read("pid").c_str());
    ASSERT_GT(pid, 0);
    kill(pid, c.sig);
    ASSERT_TRUE(tmux.WaitForEnd());
    EXPECT_EQ(tmux.dir.Read("code"), c.code);
    EXPECT_EQ(tmux.dir.Read("after"), tmux.dir.Read("before"));
    if (c.line != nullptr) {
      EXPECT_GE(tmux.WaitForLine(c.line), 0);
    }
  }
}

TEST(RealTerminal, UsageScreenIsPlainOutputThatStays) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir work;
  Tmux tmux("cd " + work.path() + " && PCEXPRESS= " + testing_support::DoorPath());
  ASSERT_TRUE(tmux.WaitForEnd());
  EXPECT_GE(tmux.WaitForLine("Usage:  QOR!REQ.EXE [-Nx]"), 0);
  EXPECT_EQ(tmux.dir.Read("after"), tmux.dir.Read("before"));
}

}  // namespace

// Programs on a real terminal for tests: a detached tmux of 80 columns running one
// shell command, read back with capture-pane.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace tmux_support {

using testing_support::TempDir;

inline std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls until ready() holds or a generous deadline has passed; whether it holds.
inline bool PollUntil(const std::function<bool()>& ready) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A tmux server of its own in a temporary directory, running one shell command that
// records the terminal's modes before and after the program.
class Tmux {
 public:
  explicit Tmux(const std::string& program, int rows = 27) {
    sock_ = dir.File("sock");
    std::string script = "stty -g > " + dir.File("before") + "; " + program + "; echo $? > " +
                         dir.File("code") + "; stty -g > " + dir.File("after") + "; sleep 60";
    dir.Write("run.sh", script);
    Run(Tmux_() + " -f /dev/null new-session -d -x 80 -y " + std::to_string(rows) + " 'sh " +
        dir.File("run.sh") + "'");
  }
  ~Tmux() { Run(Tmux_() + " kill-server 2>/dev/null"); }

  std::vector<std::string> Capture() { return Lines(Run(Tmux_() + " capture-pane -p")); }
  std::string Cursor() { return Run(Tmux_() + " display -p '#{cursor_x},#{cursor_y}'"); }
  void SendKeys(const std::string& keys) { Run(Tmux_() + " send-keys " + keys); }

  // Waits (generously) until a captured line holds text; its row, or -1.
  int WaitForLine(const std::string& text) {
    int row = -1;
    PollUntil([&] {
      std::vector<std::string> lines = Capture();
      for (size_t r = 0; r < lines.size() && row < 0; ++r) {
        if (lines[r].find(text) != std::string::npos) row = static_cast<int>(r);
      }
      return row >= 0;
    });
    return row;
  }
  // Waits until the shell has written the modes after the program's end.
  bool WaitForEnd() {
    return PollUntil([&] { return dir.Exists("after") && !dir.Read("after").empty(); });
  }

  TempDir dir;

 private:
  std::string Tmux_() const { return "tmux -S " + sock_; }
  std::string sock_;
};

inline bool HaveTmux() { return std::system("command -v tmux > /dev/null 2>&1") == 0; }

// The text in count columns from column col (1-based) of a captured line, which tmux
// gives as UTF-8 with the trailing blanks cut off.
inline std::string Columns(const std::string& line, int col, int count) {
  std::vector<std::string> cells;
  for (char c : line) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80 && !cells.empty()) {
      cells.back() += c;
    } else {
      cells.emplace_back(1, c);
    }
  }
  std::string out;
  for (int c = col; c < col + count; ++c) {
    out += c <= static_cast<int>(cells.size()) ? cells[c - 1] : " ";
  }
  return out;
}

// The captured screen as text, for the message of a failed check.
inline std::string Shown(const std::vector<std::string>& screen) {
  std::string out;
  for (const std::string& line : screen) out += "|" + line + "\n";
  return out;
}

}  // namespace tmux_support

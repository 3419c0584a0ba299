// oneliners: a wall of one-line messages that every node shares. Shows the last
// ten, takes one more from the caller, and quits.
#include <cstring>
#include <string>
#include <vector>
#include <vududa/vududa.hpp>

namespace {

constexpr const char* kWall = "oneliners.txt";  // in the door's working directory
constexpr size_t kShown = 10;

// The last n lines of text.
std::vector<std::string> LastLines(const std::string& text, size_t n) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<long>(n));
  return lines;
}

void RunWall() {
  std::string wall;
  vududa::ReadWholeFile(kWall, wall);  // none yet: an empty wall
  vududa::ClearScreen();
  vududa::WriteLine("|11The wall|07");
  // The lines are callers' text: plain, so that no code in them acts.
  for (const std::string& line : LastLines(wall, kShown)) vududa::WritePlainLine(line);
  vududa::NewLine();
  vududa::WriteText("|14Your line (ESC leaves):|07 ");
  std::string line;
  if (vududa::EditLine(line, 50) != vududa::LineOutcome::Entered || line.empty()) return;
  // One locked append: two nodes adding at once never mix their lines.
  std::string entry = vududa::CallerName() + ": " + line;
  if (int err = vududa::AppendWithLock(kWall, entry + "\n"); err != 0) {
    vududa::WriteFormatted("The wall cannot be written: %s", std::strerror(err));
    vududa::NewLine();
    return;
  }
  vududa::LogEvent("oneliner", entry);
  vududa::WriteLine("|10Added.|07");
}

}  // namespace

int main(int argc, char** argv) { return vududa::RunDoor(argc, argv, "oneliners", "1.0", RunWall); }

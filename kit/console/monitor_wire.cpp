// The node monitor's messages, written and read, and the places of its sockets.
#include "kit/console/monitor_wire.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace kit::console::wire {

namespace {

// Turns facts and screens into length-prefixed messages and back, and works out where a node's
// socket lives. The append functions only add to the caller's string, so a body is built first and
// AppendMessage then frames it. Parsing goes through Reader, whose ok flag is looked at once,
// after the last field. A socket's path is the root, the board's id and the node's file name,
// joined.
constexpr size_t kMaxText = 80;

void AppendText(std::string& out, std::string_view text) {
  // The cut keeps the length within its one byte and within what Reader::Text accepts.
  text = text.substr(0, kMaxText);
  out += static_cast<char>(text.size());
  out += text;
}

void AppendWord(std::string& out, uint16_t w) {
  out += static_cast<char>(w & 0xFF);
  out += static_cast<char>(w >> 8);
}

// A reader over a body that fails, once, when the body runs short.
struct Reader {
  std::string_view in;
  bool ok = true;
  uint8_t Byte() {
    if (in.empty()) {
      ok = false;
      return 0;
    }
    uint8_t b = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    return b;
  }
  uint16_t Word() {
    // The low byte is read in its own statement because the operands of | have no fixed order of
    // evaluation.
    uint16_t lo = Byte();
    return static_cast<uint16_t>(lo | (Byte() << 8));
  }
  std::string Text() {
    size_t n = Byte();
    if (n > in.size() || n > kMaxText) {
      ok = false;
      return {};
    }
    std::string s(in.substr(0, n));
    in.remove_prefix(n);
    return s;
  }
};

// Makes one directory level private, or checks that it already is.
bool MakePrivateLevel(const std::string& dir, std::string& problem) {
  // An existing directory is no failure here; the checks below decide whether it will do.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a directory fails S_ISDIR below.
  if (lstat(dir.c_str(), &st) != 0) {
    problem = dir + ": " + std::strerror(errno);
    return false;
  }
  // Any group or other permission bit refuses the directory: 0750 & 077 leaves 050.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    problem = dir + ": not a directory private to this user";
    return false;
  }
  return true;
}

// Adds to uids every user whose number names an entry of dir after prefix (digits
// only, as std::to_string writes them).
void AddUidsNamed(const std::string& dir, std::string_view prefix, std::vector<uid_t>& uids) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    name.remove_prefix(prefix.size());
    uid_t uid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), uid);
    if (ec == std::errc() && end == name.data() + name.size() && std::to_string(uid) == name)
      uids.push_back(uid);
  }
  closedir(d);
}

}  // namespace

void AppendMessage(std::string& out, uint8_t type, std::string_view body) {
  // The extra one counts the type byte, so the 16-bit length has room for a body of at most 65534
  // bytes.
  AppendWord(out, static_cast<uint16_t>(body.size() + 1));
  out += static_cast<char>(type);
  out += body;
}

void AppendFacts(std::string& out, const Facts& facts) {
  out += static_cast<char>(facts.version);
  out += static_cast<char>(facts.node);
  out += static_cast<char>(facts.may_type ? 1 : 0);
  // Negative minutes travel as two's complement: -1 goes out as 0xFFFF and ParseFacts casts it
  // back.
  AppendWord(out, static_cast<uint16_t>(facts.minutes_left));
  AppendWord(out, facts.idle_seconds);
  AppendText(out, facts.caller);
  AppendText(out, facts.doing);
}

void AppendScreen(std::string& out, const TextScreen& screen) {
  out += static_cast<char>(screen.Col());
  out += static_cast<char>(screen.ScreenRow());
  out += screen.cursor_shape;
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    for (int c = 1; c <= TextScreen::kCols; ++c) {
      const Cell& cell = screen.At(c, r);
      out += static_cast<char>(cell.ch);
      out += static_cast<char>(cell.attr);
    }
  }
}

bool TakeMessage(std::string& buffer, std::string& message, bool& broken) {
  if (buffer.size() < 2) return false;
  size_t len = static_cast<uint8_t>(buffer[0]) | (static_cast<uint8_t>(buffer[1]) << 8);
  if (len < 1 || len > kMaxDoorMessage) {
    broken = true;
    return false;
  }
  if (buffer.size() < 2 + len) return false;
  message.assign(buffer, 2, len);
  buffer.erase(0, 2 + len);
  return true;
}

bool ParseFacts(std::string_view in, Facts& facts) {
  Reader r{in};
  facts.version = r.Byte();
  facts.node = r.Byte();
  facts.may_type = r.Byte() != 0;
  facts.minutes_left = static_cast<int16_t>(r.Word());
  facts.idle_seconds = r.Word();
  facts.caller = r.Text();
  facts.doing = r.Text();
  // Leftover bytes are refused as well as missing ones. On false, facts may already be partly
  // overwritten.
  return r.ok && r.in.empty() && facts.version == kVersion;
}

bool ParseScreen(std::string_view in, TextScreen& screen, Facts& facts) {
  if (in.size() < 3 + kCellBytes) return false;
  int col = static_cast<uint8_t>(in[0]), row = static_cast<uint8_t>(in[1]);
  char shape = in[2];
  if (col < 1 || col > TextScreen::kCols || row < 1 || row > TextScreen::kRows) return false;
  // The facts are parsed before any cell is written, so a malformed message leaves the screen
  // untouched.
  if (!ParseFacts(in.substr(3 + kCellBytes), facts)) return false;
  const char* cells = in.data() + 3;
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    for (int c = 1; c <= TextScreen::kCols; ++c, cells += 2) {
      Cell cell{static_cast<uint8_t>(cells[0]), static_cast<uint8_t>(cells[1])};
      Cell& at = screen.At(c, r);
      if (at.ch != cell.ch || at.attr != cell.attr) {
        at = cell;
        screen.dirty |= 1u << (r - 1);
      }
    }
  }
  // MoveTo counts rows within the window and ignores places outside it; with the full window, its
  // rows equal the message's screen rows.
  screen.SetWindow(1, TextScreen::kRows);
  if (screen.Col() != col || screen.ScreenRow() != row || screen.cursor_shape != shape)
    screen.cursor_moved = true;
  screen.MoveTo(col, row);
  screen.cursor_shape = shape;
  return true;
}

bool IsPrivateDirectory(const std::string& path, uid_t uid) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & 077) == 0;
}

std::string SocketRoot(uid_t uid, const SocketBases& bases) {
  const std::string id = std::to_string(uid);
  const std::string run = bases.run_user + "/" + id;
  if (IsPrivateDirectory(run, uid)) return run + "/" + std::string(kSocketDirName);
  return bases.tmp + "/" + std::string(kSocketDirName) + "-" + id;
}

std::string SocketRoot() { return SocketRoot(geteuid()); }

std::vector<SocketPlace> SocketPlaces(uid_t uid, bool every_user, const SocketBases& bases) {
  const std::string tmp_prefix = std::string(kSocketDirName) + "-";
  std::vector<uid_t> uids{uid};
  if (every_user) {
    AddUidsNamed(bases.run_user, "", uids);
    AddUidsNamed(bases.tmp, tmp_prefix, uids);
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  }
  std::vector<SocketPlace> places;
  for (uid_t u : uids) {
    const std::string id = std::to_string(u);
    for (std::string dir : {bases.run_user + "/" + id + "/" + std::string(kSocketDirName),
                            bases.tmp + "/" + tmp_prefix + id}) {
      if (IsPrivateDirectory(dir, u)) places.push_back({std::move(dir), u});
    }
  }
  return places;
}

std::string BoardId(std::string_view board_dir) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (char c : board_dir) {
    h ^= static_cast<uint8_t>(c);
    h *= 1099511628211ull;
  }
  std::string_view base = board_dir;
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (size_t slash = base.rfind('/'); slash != std::string_view::npos)
    base.remove_prefix(slash + 1);
  std::string id;
  // At most 24 characters are kept, so the id never exceeds 38: "board" may add 5, the dash and
  // hash 9.
  for (char c : base.substr(0, 24)) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.';
    id += plain ? c : '_';
  }
  // The path "/" leaves an empty name and becomes "board"; ".bbs" becomes "board.bbs", so the
  // directory is not hidden.
  if (id.empty() || id[0] == '.') id.insert(0, "board");
  static constexpr char kHex[] = "0123456789abcdef";
  id += '-';
  // Shifts run from 60 down to 32, writing the hash's upper 32 bits, highest digit first.
  for (int i = 0; i < 8; ++i) id += kHex[(h >> (60 - 4 * i)) & 0xF];
  return id;
}

std::string NodeSocketPath(std::string_view root, std::string_view door, std::string_view board_id,
                           int node) {
  return std::string(root) + "/" + std::string(door) + "/" + std::string(board_id) + "/node" +
         std::to_string(node) + ".sock";
}

bool MakePrivateDirectories(const std::string& top, const std::string& dir, std::string& problem) {
  if (dir != top && !(dir.starts_with(top) && dir[top.size()] == '/')) {
    problem = dir + ": not under " + top;
    return false;
  }
  if (!MakePrivateLevel(top, problem)) return false;
  for (size_t end = top.size(); end < dir.size();) {
    end = std::min(dir.find('/', end + 1), dir.size());
    if (!MakePrivateLevel(dir.substr(0, end), problem)) return false;
  }
  return true;
}

}  // namespace kit::console::wire

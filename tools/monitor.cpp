// qorreq-monitor: lists the running nodes of every door on the kit, or attaches to
// one and shows its local screen with the local console's own painter, the sysop's
// keys going to it.
#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "door/help.h"
#include "kit/base/door_identity.h"
#include "kit/console/cp437.h"
#include "kit/console/monitor_wire.h"
#include "kit/console/screen.h"
#include "kit/console/terminal.h"
#include "tools/command_line.h"

namespace {

namespace wire = kit::console::wire;
using kit::console::TextScreen;

constexpr uint8_t kDetachKey = 0x1D;  // Ctrl+]
// Limits each single wait for data in AskFacts, not the whole exchange.
constexpr int kAnswerMs = 2000;

// One node's socket found in a place, with the user whose door must serve it.
struct NodeSocket {
  std::string door, board, path;
  int node = 0;
  uid_t uid = 0;
};

// The names in the directory at path, less "." and "..", as readdir gives them.
std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(dir);
  return names;
}

// Every node socket of every door on the kit (or of door and board alone, when
// given) in the places this user may search: its own, and as root every user's. A
// door's or board's directory or a socket that is not its user's own is passed over.
std::vector<NodeSocket> FindSockets(const std::string& door, const std::string& board) {
  std::vector<NodeSocket> found;
  const uid_t me = geteuid();
  for (const wire::SocketPlace& place : wire::SocketPlaces(me, me == 0)) {
    for (const std::string& name : Entries(place.dir)) {
      if (!kit::base::ValidDoorName(name) || (!door.empty() && name != door)) continue;
      const std::string door_path = place.dir + "/" + name;
      if (!wire::IsPrivateDirectory(door_path, place.uid)) continue;
      for (const std::string& id : Entries(door_path)) {
        if (id[0] == '.' || (!board.empty() && id != board)) continue;
        const std::string dir_path = door_path + "/" + id;
        if (!wire::IsPrivateDirectory(dir_path, place.uid)) continue;
        for (const std::string& entry : Entries(dir_path)) {
          int node = -1;
          char tail[8] = {};
          struct stat st {};
          const std::string path = dir_path + "/" + entry;
          if (std::sscanf(entry.c_str(), "node%d%7s", &node, tail) == 2 &&
              std::strcmp(tail, ".sock") == 0 && lstat(path.c_str(), &st) == 0 &&
              S_ISSOCK(st.st_mode) && st.st_uid == place.uid)
            found.push_back({name, id, path, node, place.uid});
        }
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const NodeSocket& a, const NodeSocket& b) {
    if (a.door != b.door) return a.door < b.door;
    if (a.board != b.board) return a.board < b.board;
    return a.node != b.node ? a.node < b.node : a.uid < b.uid;
  });
  return found;
}

// A connection to the door at s; -1 when nobody answers there, or when the one who
// answers is not the user whose place it is (a socket nobody else could have made,
// but the check costs nothing).
int Connect(const NodeSocket& s) {
  sockaddr_un addr{};
  if (s.path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.path.c_str(), s.path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != s.uid) {
    close(fd);
    fd = -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // A send may take just part of the bytes, so the loop goes on from pos. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of a SIGPIPE that would end the program.
    ssize_t n = send(fd, bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pos += static_cast<size_t>(n);
  }
  return true;
}

bool SendHello(int fd, uint8_t mode) {
  std::string msg;
  wire::AppendMessage(msg, wire::kHello,
                      std::string{static_cast<char>(wire::kVersion), static_cast<char>(mode)});
  return SendAll(fd, msg);
}

// The facts of the node at s, within a moment; false when it does not answer.
bool AskFacts(const NodeSocket& s, wire::Facts& facts) {
  int fd = Connect(s);
  if (fd < 0) return false;
  bool ok = SendHello(fd, wire::kModeList);
  std::string buffer, message;
  bool broken = false;
  while (ok) {
    if (wire::TakeMessage(buffer, message, broken)) {
      ok = message[0] == wire::kFacts &&
           wire::ParseFacts(std::string_view(message).substr(1), facts);
      break;
    }
    pollfd p{fd, POLLIN, 0};
    char chunk[512];
    ssize_t n = broken || poll(&p, 1, kAnswerMs) <= 0 ? -1 : read(fd, chunk, sizeof chunk);
    ok = n > 0;
    if (ok) buffer.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

// What a door or a directory name says, for the sysop's terminal: the caller chose
// the handle, so its control bytes show as glyphs and never act.
std::string Shown(const std::string& cp437, size_t columns = 0) {
  return kit::console::Cp437ToTerminal(cp437, columns);
}

// The table of running nodes.
int ListNodes(const std::string& door, const std::string& board) {
  std::vector<NodeSocket> sockets = FindSockets(door, board);
  std::printf("%-12s %-28s %4s  %-25s %5s  %s\n", "DOOR", "BOARD", "NODE", "CALLER", "LEFT",
              "DOING");
  int running = 0;
  for (const NodeSocket& s : sockets) {
    wire::Facts f;
    if (!AskFacts(s, f)) continue;  // a door that died: its socket is stale
    ++running;
    std::printf("%s %s %4d  %s %5d  %s (idle %us)\n", Shown(s.door, 12).c_str(),
                Shown(s.board, 28).c_str(), s.node, Shown(f.caller, 25).c_str(), f.minutes_left,
                Shown(f.doing).c_str(), f.idle_seconds);
  }
  if (running == 0) std::printf("No node is running.\n");
  return 0;
}

// Shows the node's screen until the detach key or the door's end.
int Attach(const NodeSocket& s) {
  if (isatty(STDOUT_FILENO) != 1 || isatty(STDIN_FILENO) != 1) {
    std::fprintf(stderr, "qorreq-monitor: attaching needs a terminal\n");
    return 2;
  }
  int fd = Connect(s);
  if (fd < 0 || !SendHello(fd, wire::kModeType)) {
    std::fprintf(stderr, "qorreq-monitor: %s: %s\n", Shown(s.path).c_str(), std::strerror(errno));
    return 1;
  }
  TextScreen screen;
  kit::console::TerminalConsole term(STDOUT_FILENO, STDIN_FILENO, nullptr, &screen);
  std::string buffer, message;
  wire::Facts facts;
  bool door_gone = false, broken = false, detached = false;
  while (!door_gone && !broken && !detached) {
    pollfd fds[1 + kit::console::Console::kMaxPollFds];
    fds[0] = {fd, POLLIN, 0};
    int n = 1 + term.AddPollFds(fds + 1, kit::console::Console::kMaxPollFds);
    if (poll(fds, static_cast<nfds_t>(n), 200) < 0 && errno != EINTR) break;
    term.TakePollEvents(fds + 1, n - 1);
    if (fds[0].revents != 0) {
      char chunk[8192];
      ssize_t got = read(fd, chunk, sizeof chunk);
      if (got > 0) {
        buffer.append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        door_gone = true;
      }
    }
    while (wire::TakeMessage(buffer, message, broken)) {
      if (message[0] != wire::kScreen) continue;  // a later version's news
      if (!wire::ParseScreen(std::string_view(message).substr(1), screen, facts)) {
        broken = true;
        break;
      }
      term.ScreenChanged();
    }
    term.Flush();
    while (!detached && term.KeyWaiting()) {
      uint8_t ch = term.ReadKeyByte(), scan = 0;
      uint8_t shift = term.ShiftFlags();
      if (ch == 0) scan = term.ReadKeyByte();
      if (ch == kDetachKey) {
        detached = true;
        break;
      }
      if (!facts.may_type) continue;
      std::string msg;
      wire::AppendMessage(
          msg, wire::kKey,
          std::string{static_cast<char>(ch), static_cast<char>(scan), static_cast<char>(shift)});
      if (!SendAll(fd, msg)) door_gone = true;
    }
  }
  term.Restore();
  close(fd);
  if (broken) {
    std::fprintf(stderr, "qorreq-monitor: node %d sent what this monitor cannot read\n", s.node);
    return 1;
  }
  std::printf(detached ? "Detached from node %d%s.\n" : "Node %d has ended%s.\n", s.node,
              facts.may_type ? "" : " (watched only: another monitor was typing)");
  return 0;
}

constexpr int kBadArgument = 2;

constexpr char kHelp[] =
    "usage: qorreq-monitor [-d DOOR] [-b BOARD] [NODE]\n"
    "Without NODE, lists the running nodes of every door on the kit; with it,\n"
    "attaches to that node.\n"
    "  -d, --door=DOOR    the door: its name in the list\n"
    "  -b, --board=BOARD  the board: its working directory or its name in the list\n"
    "  -h, --help         this summary, then exit 0\n"
    "      --version      the version, then exit 0\n"
    "Ctrl+] detaches; only the first monitor of a node may type.\n"
    "Exit codes: 0 listed or detached, 1 the node is not running (or could not be\n"
    "  read), 2 a bad argument, board or door, a node on several doors or boards\n"
    "  (name one with -d or -b), or no terminal to attach on.\n";

// A mistake on the command line: its message and the one usage line.
int BadArgument(const std::string& message) {
  std::fprintf(stderr,
               "qorreq-monitor: %s\nusage: qorreq-monitor [-d DOOR] [-b BOARD] [NODE] "
               "(--help says more)\n",
               message.c_str());
  return kBadArgument;
}

// Reads the command line into door, board and node (-1 for none); an exit code when
// the run ends here (--help, --version, a mistake), else -1.
int ReadCommandLine(int argc, char** argv, std::string& door, std::string& board, int& node) {
  enum { kBoard, kHelpOption, kVersion, kDoor };
  const tools::Arguments read = tools::ReadArguments(
      std::vector<std::string>(argv + 1, argv + argc),
      {{"board", true, 'b'}, {"help", false, 'h'}, {"version", false}, {"door", true, 'd'}});
  if (!read.mistake.empty()) return BadArgument(read.mistake);
  for (const tools::GivenOption& o : read.options) {
    if (o.index == kHelpOption || o.index == kVersion) {
      std::string text = o.index == kHelpOption ? kHelp + door::BugReportLine()
                                                : tools::VersionLine("qorreq-monitor");
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
    if (o.index == kDoor && !kit::base::ValidDoorName(o.value))
      return BadArgument("\"" + o.value + "\" is not a door's name");
    (o.index == kDoor ? door : board) = o.value;
  }
  if (read.operands.size() > 1) return BadArgument("one NODE at most");
  if (!read.operands.empty()) {
    const std::string& a = read.operands[0];
    if (a.empty() || a.size() > 9 || a.find_first_not_of("0123456789") != std::string::npos)
      return BadArgument("\"" + a + "\" is not a node number");
    node = std::atoi(a.c_str());
  }
  char real[PATH_MAX];
  if (board.find('/') != std::string::npos || board == ".") {
    if (realpath(board.c_str(), real) == nullptr) {
      std::fprintf(stderr, "qorreq-monitor: %s: %s\n", board.c_str(), std::strerror(errno));
      return kBadArgument;
    }
    board = wire::BoardId(real);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string door, board;
  int node = -1;
  if (int code = ReadCommandLine(argc, argv, door, board, node); code >= 0) return code;
  if (node < 0) return ListNodes(door, board);
  std::vector<NodeSocket> live;
  for (const NodeSocket& s : FindSockets(door, board)) {
    wire::Facts f;
    if (s.node == node && AskFacts(s, f)) live.push_back(s);
  }
  if (live.empty()) {
    std::fprintf(stderr, "qorreq-monitor: node %d is not running\n", node);
    return 1;
  }
  if (live.size() > 1) {
    std::fprintf(stderr,
                 "qorreq-monitor: node %d runs for several doors or boards; name one with -d "
                 "or -b:\n",
                 node);
    for (const NodeSocket& s : live)
      std::fprintf(stderr, "  -d %s -b %s\n", Shown(s.door).c_str(), Shown(s.board).c_str());
    return 2;
  }
  return Attach(live[0]);
}

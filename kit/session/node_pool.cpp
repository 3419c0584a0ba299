// The node pool: one lock file per node, taken with an open-file-description lock.
#include "kit/session/node_pool.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "kit/base/session_end.h"
#include "kit/base/session_info.h"
#include "kit/console/console.h"
#include "kit/console/monitor_wire.h"
#include "kit/session/session.h"
#include "kit/session/switches.h"

namespace kit::session {

namespace {

using base::Session;

constexpr int kMostNodes = 255;  // the door information record's node is a byte

struct NodePool {
  bool automatic = false;
  int nodes = kDefaultPoolNodes;
  bool full = false;
  int lock_fd = -1;  // held for the process's life: the node is ours while it is open
} pool;

// Whether this process now holds the write lock on fd's file.
bool LockNow(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

int TakeFreeNode(const std::string& top, const std::string& dir, int nodes, int& lock_fd,
                 std::string& problem) {
  if (!console::wire::MakePrivateDirectories(top, dir, problem)) return -1;
  for (int node = 1; node <= nodes; ++node) {
    std::string path = dir + "/node" + std::to_string(node) + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    // The board's last node socket going takes an empty directory with it; made
    // again, once.
    if (fd < 0 && errno == ENOENT && node == 1 &&
        console::wire::MakePrivateDirectories(top, dir, problem)) {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
      problem = path + ": " + std::strerror(errno);
      return -1;
    }
    if (LockNow(fd)) {
      lock_fd = fd;
      return node;
    }
    int err = errno;
    close(fd);
    if (err != EAGAIN && err != EACCES) {
      problem = path + ": " + std::strerror(err);
      return -1;
    }
  }
  return 0;
}

void SetAutoNodeSwitch() {
  pool.automatic = true;
  Session.NodeSwitch = -1;
}

void CancelAutoNodeSwitch() { pool.automatic = false; }

void SetNodesSwitch(std::string_view value) {
  int n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > kMostNodes)
    AbnormalTermination(1, "--nodes: a number from 1 to 255");
  pool.nodes = n;
}

bool AutoNodeAsked() { return pool.automatic; }

void TakePoolNode() {
  if (!pool.automatic || pool.lock_fd >= 0) return;
  char cwd[PATH_MAX];
  std::string problem;
  int node = -1;
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    problem = std::string("working directory: ") + std::strerror(errno);
  } else {
    // Beside the board's node sockets (console::ServeMonitor's directory).
    std::string root = console::wire::SocketRoot();
    std::string dir = root + "/" + BoardAppName() + "/" + console::wire::BoardId(cwd);
    node = TakeFreeNode(root, dir, pool.nodes, pool.lock_fd, problem);
  }
  if (node < 0) AbnormalTermination(1, "--node=auto: " + problem);
  pool.full = node == 0;
  Session.NodeSwitch = node;
}

void RefuseWhenPoolFull() {
  if (!pool.full) return;
  std::string why = "no free node (all " + std::to_string(pool.nodes) + " in use)";
  RefuseConnection("All nodes are busy: please call again later.", why, kNoFreeNodeCode);
}

void ResetNodePool() {
  if (pool.lock_fd >= 0) close(pool.lock_fd);
  pool = {};
}

}  // namespace kit::session

/*
 * Gives tests a scratch directory, loopback sockets and a way to run a program to its end with its
 * output captured. RunDoor puts DoorPath in front of the arguments through WithProgram and hands
 * over to RunCommand, which forks, gathers both output pipes until they end or time runs out, and
 * then reaps the child. TempDir makes its directory in the constructor and deletes the tree in the
 * destructor; its methods take names relative to that directory.
 */
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

// Binding with port 0 makes the kernel choose a port, which getsockname reads back. The socket is
// closed before returning, so the port is not reserved for the caller.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

int ConnectLoopback(int port, int attempts, int pause_ms) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // Each try gets a fresh socket, since one whose connect failed cannot portably be used again.
    // The caller owns the descriptor that is returned.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    usleep(static_cast<useconds_t>(pause_ms) * 1000);
  }
  return -1;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qortest.XXXXXX";
  // mkdtemp replaces the Xs in place, so tmpl holds the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

namespace {
void RemoveTree(const std::string& path) {
  struct stat st {};
  // lstat does not follow symbolic links, so a link in the tree is itself unlinked and its target
  // is left alone.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Listing a directory and deleting its entries needs read, write and search permission, which
    // a test may have taken away.
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        RemoveTree(path + "/" + e->d_name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}
}  // namespace

TempDir::~TempDir() { RemoveTree(path_); }

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(File(name), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream f(File(name), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool TempDir::Exists(const std::string& name) const {
  struct stat st {};
  return stat(File(name).c_str(), &st) == 0;
}

void TempDir::SetModified(const std::string& name, long seconds) const {
  // The first entry is the access time, the second the modification time.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (utimensat(AT_FDCWD, File(name).c_str(), times, 0) != 0) {
    throw std::runtime_error("utimensat " + File(name) + ": " + std::strerror(errno));
  }
}

// Names come in readdir's order, which is not sorted; subdirectories are named but not entered.
std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(path_.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.emplace_back(e->d_name);
      }
    }
    closedir(d);
  }
  return names;
}

std::string DoorPath() { return QORREQ_PATH; }

std::vector<std::string> WithProgram(const std::string& program,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

ProcessResult RunDoor(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env, int timeout_ms) {
  return RunCommand(WithProgram(DoorPath(), args), cwd, env, timeout_ms);
}

ProcessResult RunCommand(const std::vector<std::string>& argv_in, const std::string& cwd,
                         const std::vector<std::string>& env, int timeout_ms) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of the new program; the copies dup2 makes at 1 and 2
  // do not carry the flag and survive.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const std::string& e : env) {
      auto eq = e.find('=');
      std::string name = e.substr(0, eq);
      // For "A=", eq is 1 and the size 2, so A is unset; for "A=x" the size is 3 and A becomes
      // "x".
      if (eq + 1 == e.size()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), e.substr(eq + 1).c_str(), 1);
      }
    }
    std::vector<std::string> all = argv_in;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a write end, its reads would never see the end of the output.
  close(out[1]);
  close(err[1]);
  ProcessResult r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) {
      // The output gathered so far is kept, and exit_code stays -1 because a killed child did not
      // exit normally.
      kill(pid, SIGKILL);
      break;
    }
    // A timeout or an interrupted poll goes back to the deadline check above.
    if (poll(fds, 2, left) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          // poll ignores entries with a negative descriptor, so the other stream can go on alone.
          fds[i].fd = -1;
          --open_fds;
        } else {
          (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

}  // namespace testing_support

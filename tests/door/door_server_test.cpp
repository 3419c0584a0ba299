// The door as a door server, end to end: the command lines of contrib/'s rlogin and
// telnet units run under systemd-socket-activate --inetd (one door per connection,
// the socket on standard input and output, as systemd's Accept=yes units have it),
// with TCP clients on the loopback.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/console/monitor_wire.h"
#include "tests/door/board_files.h"
#include "tests/support/process.h"

namespace {

using namespace std::string_literals;
using testing_support::TempDir;

constexpr const char* kActivator = "/usr/bin/systemd-socket-activate";
constexpr int kTimeoutMs = 20000;
const std::string kMenuReady = "\x1b[13;31H\x1b[0;36m";
constexpr const char* kPassword = "Door-Party-Pw";

// One caller's TCP connection to the server.
class Client {
 public:
  explicit Client(int port) : fd_(testing_support::ConnectLoopback(port, 200, 50)) {}
  ~Client() { Close(); }
  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes) {
    return fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
  }
  // Reads until what has come holds text, or the server closed, or the time is up.
  bool WaitFor(const std::string& text, int timeout_ms = kTimeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got_.find(text) == std::string::npos) {
      if (!ReadSome(until)) return false;
    }
    return true;
  }
  // Reads until the server closes the connection; false when it does not in time.
  bool WaitClosed(int timeout_ms = kTimeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (ReadSome(until)) {
    }
    return closed_;
  }
  const std::string& Received() const { return got_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point until) {
    if (fd_ < 0 || closed_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    got_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool closed_ = false;
  std::string got_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every regular file under dir, by path.
void ListFiles(const std::string& dir, std::vector<std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) ListFiles(path, out);
    if (S_ISREG(st.st_mode)) out.push_back(path);
  }
  closedir(d);
}

class DoorServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kActivator, X_OK) != 0) GTEST_SKIP() << kActivator << " missing (systemd package)";
    door_test::InstallBackground(board);
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }
  // The unit's command line, as contrib/ gives it, under the activator.
  void Serve(const std::vector<std::string>& door_args) {
    port_ = testing_support::FreeLoopbackPort();
    std::vector<std::string> argv = {kActivator,
                                     "--inetd",
                                     "-a",
                                     "-l",
                                     "127.0.0.1:" + std::to_string(port_),
                                     testing_support::DoorPath()};
    argv.insert(argv.end(), door_args.begin(), door_args.end());
    server_ = fork();
    if (server_ == 0) {
      if (chdir(board.path().c_str()) != 0) _exit(127);
      int err = open(board.File("stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(err, 2);
      unsetenv("QORREQ_LOG");
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  std::string Log() { return board.Read("sessions.log"); }
  // Waits until the log holds text (a door's end is written as its process ends).
  bool LogHas(const std::string& text) {
    for (int i = 0; i < kTimeoutMs / 20; ++i) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::unique_ptr<Client> Caller(const std::string& name) {
    auto c = std::make_unique<Client>(port_);
    c->Send("\0"s + kPassword + "\0"s + name + "\0ansi-bbs/38400\0"s);
    return c;
  }

  TempDir board;
  pid_t server_ = -1;
  int port_ = 0;
};

TEST_F(DoorServer, RloginUnit) {
  board.Write("secret", kPassword + "\n"s);
  chmod(board.File("secret").c_str(), 0600);
  Serve({"--rlogin", "--line=stdio", "--node=auto", "--nodes=20",
         "--rlogin-secret=" + board.File("secret"), "--log=" + board.File("sessions.log")});
  // Twenty callers at once: each its menu, each its own node.
  std::vector<std::unique_ptr<Client>> callers;
  for (int i = 1; i <= 20; ++i) callers.push_back(Caller("Caller" + std::to_string(i)));
  for (auto& c : callers) {
    ASSERT_TRUE(c->Connected());
    ASSERT_TRUE(c->WaitFor(kMenuReady)) << c->Received() << board.Read("stderr");
    EXPECT_EQ(c->Received().substr(0, 1), "\0"s);
  }
  std::set<int> nodes;
  std::regex start(R"(node (\d+) start: caller "Caller\d+", line stdio rlogin, drop file none )"
                   R"(\(--rlogin\), terminal "ansi-bbs/38400")");
  std::string log = Log();
  for (std::sregex_iterator it(log.begin(), log.end(), start), end; it != end; ++it)
    nodes.insert(std::stoi((*it)[1]));
  EXPECT_EQ(nodes.size(), 20u) << log;
  EXPECT_EQ(*nodes.begin(), 1);
  EXPECT_EQ(*nodes.rbegin(), 20);
  // The pool is full: one line, then the connection ends.
  {
    auto extra = Caller("Late");
    EXPECT_TRUE(extra->WaitClosed());
    EXPECT_EQ(extra->Received(), "\0All nodes are busy: please call again later.\r\n"s);
    EXPECT_TRUE(LogHas("node 0 end: refused: no free node (all 20 in use), exit code 5"));
  }
  // A caller who hangs up gives the node back for the next one.
  callers[4]->Close();
  ASSERT_TRUE(LogHas("end: lost carrier, exit code 99"));
  auto again = Caller("Again");
  ASSERT_TRUE(again->WaitFor(kMenuReady));
  std::smatch m;
  log = Log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(node (\d+) start: caller "Caller5")")));
  EXPECT_TRUE(LogHas("node " + m[1].str() + " start: caller \"Again\"")) << Log();
  // A wrong secret: one line, no session.
  {
    Client wrong(port_);
    wrong.Send("\0wrong\0Mallory\0ansi\0"s);
    EXPECT_TRUE(wrong.WaitClosed());
    EXPECT_EQ(wrong.Received(), "\0This door server does not know your BBS.\r\n"s);
    EXPECT_TRUE(
        LogHas("end: refused: rlogin caller \"Mallory\": the other name is not the "
               "secret, exit code 6"));
  }
  // A request added by rlogin: the caller's name is the session's, the password is
  // in no file, no log line and nothing sent.
  Client& ann = *callers[0];
  ann.Send("a");
  ASSERT_TRUE(ann.WaitFor(std::string(23, '\xFA')));
  ann.Send("Ann\r");
  ASSERT_TRUE(ann.WaitFor(std::string(26, '\xFA')));
  ann.Send("Games\r");
  for (int i = 1; i <= 5; ++i) {
    ann.Send("line " + std::to_string(i) + "\r");
  }
  ASSERT_TRUE(ann.WaitFor("Saving to datafile........\r\n")) << ann.Received();
  ASSERT_TRUE(ann.WaitClosed());
  EXPECT_NE(board.Read("QOR!REQ.DAT").find("Games"), std::string::npos);
  for (auto& c : callers) c->Close();
  again->Close();
  kill(server_, SIGTERM);
  waitpid(server_, nullptr, 0);
  server_ = -1;
  std::vector<std::string> files;
  ListFiles(board.path(), files);
  ListFiles(
      kit::console::wire::SocketRoot() + "/qorreq/" + kit::console::wire::BoardId(board.path()),
      files);
  EXPECT_GT(files.size(), 20u);  // the board's files and the pool's locks
  for (const std::string& f : files) {
    if (f == board.File("secret")) continue;
    EXPECT_EQ(ReadFile(f).find(kPassword), std::string::npos) << f;
  }
  for (auto& c : callers) EXPECT_EQ(c->Received().find(kPassword), std::string::npos);
}

TEST_F(DoorServer, TelnetUnit) {
  Serve({"--telnet", "--line=stdio", "--caller=Guest", "--node=auto",
         "--log=" + board.File("sessions.log")});
  Client c(port_);
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.WaitFor("\xff\xfb\x01"s)) << board.Read("stderr");  // WILL ECHO
  ASSERT_TRUE(c.WaitFor(kMenuReady)) << c.Received();
  EXPECT_TRUE(LogHas("start: caller \"Guest\", line stdio telnet, drop file none (--caller)"))
      << Log();
  c.Send("q");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(LogHas("end: normal, exit code 0")) << Log();
}

}  // namespace

// Running the real door as a child process, as a BBS would.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Whether this build runs under AddressSanitizer, whose shadow memory no limit on
// the address space (RLIMIT_AS) leaves room for.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A free TCP port on the loopback, as the system picks one.
int FreeLoopbackPort();
// A connection to port on the loopback, tried attempts times pause_ms apart while
// a server is still starting; -1 when none was made.
int ConnectLoopback(int port, int attempts, int pause_ms);

// A temporary directory removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Sets the file's modification time to seconds after the epoch (a whole second,
  // so that files given the same one tie).
  void SetModified(const std::string& name, long seconds) const;
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not end normally
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs the door (or argv[0] if given) in cwd with extra environment entries
// ("NAME=value"; "NAME=" unsets NAME), standard input from /dev/null, and waits
// at most timeout_ms for it to end (then it is killed).
ProcessResult RunDoor(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env = {}, int timeout_ms = 30000);

// Runs argv (argv[0] a path) as RunDoor runs the door.
ProcessResult RunCommand(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::string>& env = {}, int timeout_ms = 30000);

// argv for RunCommand: program, then args.
std::vector<std::string> WithProgram(const std::string& program,
                                     const std::vector<std::string>& args);

// Path of the built door executable.
std::string DoorPath();

}  // namespace testing_support

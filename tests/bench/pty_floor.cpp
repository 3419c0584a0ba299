// The pty's floor for door_bench: a program that does nothing but what the figures
// time — open the line as the door does, send a menu-sized screen at once, and send
// it again for every key — so a door's start-up and redraw can be set beside it.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// The bytes the benchmark waits for at the end of the door's menu.
constexpr char kMenuEnd[] = "\x1b[13;31H\x1b[0;36m";
// The size of the door's menu on the wire.
constexpr size_t kScreen = 975;

}  // namespace

int main() {
  const char* line = std::getenv("VUDUDA_COM1");
  int fd = 0;
  if (line != nullptr && std::strcmp(line, "stdio") != 0) fd = open(line, O_RDWR | O_NOCTTY);
  if (fd < 0) return 1;
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  static char screen[kScreen];
  std::memset(screen, ' ', sizeof screen);
  std::memcpy(screen + sizeof screen - (sizeof kMenuEnd - 1), kMenuEnd, sizeof kMenuEnd - 1);
  if (write(fd, screen, sizeof screen) < 0) return 1;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) return 1;
    char keys[64];
    if (read(fd, keys, sizeof keys) <= 0) return 0;
    if (write(fd, screen, sizeof screen) < 0) return 1;
  }
}

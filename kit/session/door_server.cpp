// The rlogin session's switches and its handshake.
#include "kit/session/door_server.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

#include <array>
#include <cerrno>
#include <string>

#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/base/session_info.h"
#include "kit/base/ticks.h"
#include "kit/serial/line.h"
#include "kit/serial/rlogin.h"
#include "kit/serial/telnet.h"
#include "kit/serial/waits.h"
#include "kit/session/command_line_session.h"
#include "kit/session/long_switches.h"
#include "kit/session/session.h"
#include "kit/session/switches.h"

namespace kit::session {

namespace {

using namespace base;

// A bad value ends the start as any incorrect argument does, the switch named.
[[noreturn]] void Reject(std::string_view what) { AbnormalTermination(1, std::string(what)); }

}  // namespace

void SetRloginSwitch(std::string_view value) {
  using serial::RloginCallerName;
  // A bare --rlogin arrives as an empty value and means the same as --rlogin=second.
  if (value.empty() || SameSwitchWord(value, "second")) {
    serial::SetRloginLine(true, RloginCallerName::kSecond);
  } else if (SameSwitchWord(value, "first")) {
    serial::SetRloginLine(true, RloginCallerName::kFirst);
  } else {
    Reject("--rlogin: first or second");
  }
}

// The first line of the file, without its line end; the buffer is wiped after.
void SetRloginSecretSwitch(std::string_view value) {
  std::string path(value);
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, so the file type test below
  // gets its chance to refuse it. O_NOCTTY keeps a terminal given by mistake from becoming the
  // controlling one.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Reject("--rlogin-secret: " + path + ": " + std::strerror(errno));
  struct stat st {};
  // The test looks at the open descriptor, not the path, so the file that is checked is the very
  // one that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Reject("--rlogin-secret: " + path + ": not a regular file");
  }
  // Only the bits for other users count: mode 0644 is refused, 0640 is accepted.
  if ((st.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    close(fd);
    Reject("--rlogin-secret: " + path + ": other users can read or write it (chmod o-rw)");
  }
  std::array<char, 256> buf{};
  ssize_t n = read(fd, buf.data(), buf.size());
  close(fd);
  // A failed read counts as no text and ends in the "first line is empty" report.
  size_t len = n > 0 ? static_cast<size_t>(n) : 0;
  std::string_view text(buf.data(), len);
  // Without a newline find gives npos and the whole text stays. "abc\r\nxyz" becomes "abc" once
  // the carriage return is dropped too.
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // Kept in a flag because text points into the buffer that is about to be wiped. Reject does not
  // return, so the wipe has to come before it.
  bool empty = text.empty();
  if (!empty) serial::SetRloginSecret(text);
  // A plain memset of a buffer that is not read again may be optimised away; explicit_bzero is
  // not.
  explicit_bzero(buf.data(), buf.size());
  if (empty) Reject("--rlogin-secret: " + path + ": the first line is empty");
}

void CheckRloginSwitches() {
  if (!serial::RloginLine()) {
    // A secret is compared only in the handshake, so without --rlogin it would silently do
    // nothing.
    if (serial::RloginSecretSet()) Reject("--rlogin-secret without --rlogin");
    return;
  }
  if (CommandLineSessionGiven()) Reject("--rlogin with --caller: give one of them");
  if (!Session.DropFilePath.empty()) Reject("--rlogin with --dropfile: give one of them");
  if (serial::TelnetLine()) Reject("--rlogin with --telnet: give one of them");
  if (Session.LineOption.empty()) Reject("--rlogin needs --line=DEVICE (stdio under inetd)");
}

void TakeRloginHandshake() {
  using serial::RloginState;
  if (!serial::RloginLine()) return;
  // Without the line (-L) there is no handshake, so no caller.
  if (serial::Port == nullptr) Reject("--rlogin with -L: give one of them");
  // Taken once, before the loop: the limit covers the whole handshake, and a client that sends a
  // byte now and then gains no extra time.
  uint64_t start = MsOfDay();
  for (;;) {
    serial::CharReady(serial::Port);  // the layer reads the handshake as it comes
    const serial::RloginHandshake& got = serial::RloginResult();
    // The result is tested before the carrier, so a handshake that was complete when the client
    // hung up still counts as done.
    if (got.state == RloginState::kDone) break;
    if (got.state == RloginState::kMalformed)
      RefuseConnection({}, "rlogin handshake malformed", kRloginRefusedCode);
    if (got.state == RloginState::kTooLong)
      RefuseConnection({}, "rlogin handshake over its bounds", kRloginRefusedCode);
    if (!serial::CarrierDetect(serial::Port)) {
      NoteEnd(EndReason::LostCarrier, "during the rlogin handshake");
      Halt(99);
    }
    uint64_t spent = MsSince(start);
    if (spent >= static_cast<uint64_t>(kRloginHandshakeMs))
      RefuseConnection({}, "rlogin handshake not complete in 10 s", kRloginRefusedCode);
    // Sleeps for no more than what is left: after 2500 ms, at most 7500. The test above keeps this
    // over zero. The keyboard is left out, since nothing here reads it and a waiting key would
    // wake every poll.
    serial::WaitForEvents(kRloginHandshakeMs - static_cast<int>(spent), true, false, false);
  }
  const serial::RloginHandshake& got = serial::RloginResult();
  // The name goes into the session record before the secret is judged, so it is already there when
  // the connection is refused.
  DoorInfo.Set(di::UserName, got.caller);
  if (!got.other_matches) {
    RefuseConnection("This door server does not know your BBS.",
                     "rlogin caller \"" + got.caller + "\": the other name is not the secret",
                     kRloginRefusedCode);
  }
}

}  // namespace kit::session

// The C++ interface of the installed kit (include/vududa/*.hpp): each call hands on
// to the layer that does the work, so that the layers can change behind it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "kit/base/door_identity.h"
#include "kit/base/files.h"
#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/base/time_left.h"
#include "kit/input/keys.h"
#include "kit/input/line_editor.h"
#include "kit/output/output.h"
#include "kit/output/show_file.h"
#include "kit/session/command_line_session.h"
#include "kit/session/session.h"
#include "kit/session/session_log.h"
#include "vududa/vududa.hpp"

namespace vududa {

namespace {

using kit::base::DoorInfo;
using kit::base::Session;
namespace di = kit::base::di;

// The public key codes are the key reader's own.
static_assert(key::kEnter == kit::input::key::kEnter && key::kEsc == kit::input::key::kEsc);
// GetKey hands on the key reader's byte untranslated, so a public code that differed from the
// reader's would make doors misread keys; these checks stop the build instead.
static_assert(key::kHome == kit::input::key::kHome && key::kDel == kit::input::key::kDel);
static_assert(key::kF1 == kit::input::key::kF1 && key::kF10 == kit::input::key::kF10);
// WriteFormatted sizes its buffer and cuts its text by the public limit, which therefore has to
// equal the output layer's.
static_assert(kMaxText == kit::output::kMaxText);

}  // namespace

// The order matters: the identity comes first because the help text uses the door's name, and help
// is answered before any layer starts. A refused name returns 1 and help returns 0, both without
// calling door; otherwise the result is RunProgram's.
int RunDoor(int argc, char** argv, std::string_view name, std::string_view version,
            const std::function<void()>& door) {
  if (!kit::base::SetDoorIdentity(name, version)) {
    // A string_view need not end in a NUL, so the length is passed along with the pointer.
    std::fprintf(stderr, "vududa: \"%.*s\" cannot name a door (1 to 32 of a-z, 0-9, - and _)\n",
                 static_cast<int>(name.size()), name.data());
    return 1;
  }
  if (kit::session::HelpAsked(argc, argv)) {
    std::string help = kit::session::KitHelpText();
    std::fwrite(help.data(), 1, help.size(), stdout);
    return 0;
  }
  kit::session::SetCommandLine(argc, argv);
  return kit::base::RunProgram(kit::session::InitialiseLayers, [&] {
    // A start without a session ends the program inside this call, so door runs only with a
    // caller's record loaded.
    kit::session::StartDoorSession();
    door();
  });
}

void Halt(int code) { kit::base::Halt(code); }

std::string CallerName() { return DoorInfo.Get(di::UserName); }
int MinutesLeft() { return kit::base::TimeLeft(); }
std::uint32_t NodeNumber() { return kit::base::BbsNodeNumber(); }
std::uint32_t SecurityLevel() { return DoorInfo.Get(di::SecLevel); }
bool LocalSession() { return Session.LocalMode; }
bool AnsiCaller() { return Session.AnsiColour; }

void LogEvent(std::string_view word, std::string_view text) { kit::session::LogEvent(word, text); }

void WriteText(std::string_view text) { kit::output::WriteText(text); }
void WriteLine(std::string_view text) { kit::output::WriteLine(text); }
void WritePlainText(std::string_view text) { kit::output::WritePlainText(text); }
void WritePlainLine(std::string_view text) { kit::output::WritePlainLine(text); }

// Text longer than kMaxText is cut, not split over several writes.
void WriteFormatted(const char* format, ...) {
  char buf[kMaxText + 1];  // vsnprintf's NUL beyond the longest text
  va_list args;
  va_start(args, format);
  // vsnprintf returns the length the whole text would have had, which can exceed the buffer. If
  // that is kMaxText + 10, the view below takes kMaxText characters; using n itself would read
  // past buf.
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // A negative result means the formatting failed and buf cannot be relied on, so nothing is
  // written.
  if (n < 0) return;
  kit::output::WritePlainText(
      std::string_view(buf, n < static_cast<int>(kMaxText) ? static_cast<size_t>(n) : kMaxText));
}

void NewLine() { kit::output::NewLine(); }
void SetColor(std::uint8_t attr) { kit::output::SetColor(attr); }
void GotoXY(std::uint8_t col, std::uint8_t row) { kit::output::GotoXY(col, row); }
void ClearScreen() { kit::output::ClearScreen(); }

// The plain name is tried first, then .ANS for a caller with ANSI colour, then .ASC. With only
// WELCOME.ANS on disk, "WELCOME" gives false and shows nothing to a caller without colour. The
// output layer receives the path as given, not the name that matched.
bool ShowFile(std::string_view path, bool pause) {
  std::string base(path);
  bool found = kit::base::FileExists(base) ||
               (Session.AnsiColour && kit::base::FileExists(base + ".ANS")) ||
               kit::base::FileExists(base + ".ASC");
  if (found) kit::output::ShowFile(path, pause);
  return found;
}

std::uint8_t GetKey() { return kit::input::GetKey(); }
bool KeyWaiting() { return kit::input::KeyAvailable(); }

LineOutcome EditLine(std::string& text, std::uint8_t max_len, const LineOptions& options) {
  // The editor works on text in place, and InputAborted is shared state describing the latest
  // edit, so it is read straight after the call.
  kit::input::InputLine(text, max_len, options.clear_first, options.upper_case,
                        static_cast<std::uint8_t>(options.fill));
  return kit::input::InputAborted ? LineOutcome::Aborted : LineOutcome::Entered;
}

int AppendWithLock(std::string_view path, std::string_view bytes) {
  return kit::base::AppendWithLock(path, bytes);
}

int ReplaceFile(std::string_view path, std::string_view bytes) {
  return kit::base::ReplaceFile(path, bytes);
}

// Returns 0 or an errno value. bytes is replaced only after the whole file was read, so the
// caller's old content survives a failure; an empty file succeeds with empty bytes.
int ReadWholeFile(std::string_view path, std::string& bytes) {
  int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // The read lock waits out an AppendWithLock in progress.
  struct flock lk {};
  // The zeroed start and length cover the file from its beginning to its end, however far it
  // grows.
  lk.l_type = F_RDLCK;
  lk.l_whence = SEEK_SET;
  int err = 0;
  // An OFD lock belongs to this open file, not to the process, so closing another descriptor of
  // the same file does not drop it. A signal can interrupt the wait, which is then taken up again;
  // any other error skips the reading. Closing fd releases the lock.
  while (fcntl(fd, F_OFD_SETLKW, &lk) != 0) {
    if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  std::string got;
  char chunk[4096];
  while (err == 0) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    // Leaves the loop both at the end of the file, with err still 0, and after a read error
    // recorded just above.
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (err == 0) bytes = std::move(got);
  return err;
}

std::string ResolveName(std::string_view name) {
  return kit::base::ResolveName(kit::base::MapDosPath(name));
}

}  // namespace vududa

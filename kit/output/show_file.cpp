#include "kit/output/show_file.h"

#include "kit/console/console.h"
#include "kit/input/input.h"
#include "kit/serial/port.h"
#include "kit/session/files.h"
#include "kit/session/records.h"
#include "kit/session/session.h"
#include "kit/session/session_info.h"

namespace kit::output {

using session::Session;

namespace {

// Longest file name a display takes; longer names are cut.
constexpr size_t kMaxFileName = 79;
// Open attempts for a screen file that another node may hold.
constexpr int kOpenAttempts = 101;
constexpr int kCtrlZ = 26;

// A DOS text file read a byte at a time through a buffer; a Ctrl-Z or the
// physical end ends the text. A read error is a run-time error.
class TextReader {
 public:
  explicit TextReader(session::DosFile& file) : file_(file) {}

  // The next byte of the text, -1 at its end.
  int Peek() {
    if (pos_ == len_ && !eof_) {
      len_ = file_.CheckedRead(buf_, sizeof buf_);
      pos_ = 0;
      eof_ = len_ == 0;
    }
    if (pos_ == len_ || buf_[pos_] == kCtrlZ) return -1;
    return buf_[pos_];
  }
  void Skip() { ++pos_; }

 private:
  session::DosFile& file_;
  uint8_t buf_[4096];
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

// Whether the session's carrier has gone (only looked at with CarrierCheck on).
bool CarrierLost() {
  return Session.CarrierCheck && session::Port != nullptr &&
         !serial::CarrierDetect(session::Port);
}

// The More prompt; false when the caller answered No and the display must stop.
bool AskMore() {
  SaveCursor();
  WriteText("More [Y/n] >");
  uint8_t k = input::GetKey();
  if (k == 'n' || k == 'N') {
    NewLine();
    return false;
  }
  RestoreCursor();
  return true;
}

// Sends one file character by character, counting the lines that had text and,
// with pause, stopping for the More prompt after each screenful.
void DisplayFile(const Text& path, bool pause) {
  session::SetShareMode(true, true);
  session::DosFile file;
  if (!file.OpenRetry(path, session::Access::Read, kOpenAttempts)) return;
  TextReader text(file);
  const uint16_t screenful =
      static_cast<uint16_t>(session::DoorInfo.Word(session::di::kScreenLength) - 1);
  uint8_t lines = 0;
  for (;;) {
    if (text.Peek() < 0 || CarrierLost()) return;
    char c = static_cast<char>(text.Peek());
    text.Skip();
    WriteText(std::string_view(&c, 1));
    int next = text.Peek();
    if (next != '\r' && next >= 0) continue;
    if (next == '\r') {
      text.Skip();
      if (text.Peek() == '\n') text.Skip();
    }
    NewLine();
    ++lines;
    if (pause && lines >= screenful) {
      if (!AskMore()) {
        file.Close();
        DiscardPending();
        return;
      }
      lines = 0;
    }
  }
}

}  // namespace

// Shows a screen file: the name as given, else its .ANS variant for an ANSI
// caller, else its .ASC variant; nothing when none of them exists. Every name is
// cut to its 79 characters before it is looked up, extension included.
void ShowFile(std::string_view name, bool pause) {
  auto cut = [](std::string_view n) { return Text(n.substr(0, kMaxFileName)); };
  Text base = cut(name);
  if (session::FileExists(base)) {
    DisplayFile(base, pause);
  } else if (Text ans = cut(base + ".ANS"); Session.AnsiColour && session::FileExists(ans)) {
    DisplayFile(ans, pause);
  } else if (Text asc = cut(base + ".ASC"); session::FileExists(asc)) {
    DisplayFile(asc, pause);
  }
}

// Drops the caller's queued output, the local type-ahead and the caller's unread
// input, in that order.
void DiscardPending() {
  bool line = !Session.LocalMode && session::Port != nullptr;
  if (line) serial::FlushOutput(session::Port);
  console::Local().DiscardKeys();
  if (line) serial::FlushInput(session::Port);
}

Text DisplayFileName(std::string_view base) {
  using namespace session;
  Text dir = MapDosPath(BoardConfig.Str(bc::kDisplayDir, bc::kDisplayDirRoom));
  return dir + Text(base);
}

}  // namespace kit::output

// Screen files sent through the output path, paged with the More prompt.
#include "kit/output/show_file.h"

#include "kit/base/files.h"
#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/console/console.h"
#include "kit/input/keys.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"

namespace kit::output {

using base::Session;

namespace {

// Longest file name a display takes; longer names are cut.
constexpr size_t kMaxFileName = 79;
// Open attempts for a screen file that another node may hold.
constexpr int kScreenFileAttempts = 101;
constexpr int kCtrlZ = 26;

// A DOS text file read a byte at a time through a buffer; a Ctrl-Z or the
// physical end ends the text. A read error is a run-time error.
class TextReader {
 public:
  explicit TextReader(base::DosFile& file) : file_(file) {}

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
  // The bytes from here up to the next CR, Ctrl-Z or end of what is buffered
  // (never empty unless Peek is -1 or a CR), taken.
  std::string_view TakeRun() {
    if (Peek() < 0) return {};
    size_t start = pos_;
    while (pos_ < len_ && buf_[pos_] != '\r' && buf_[pos_] != kCtrlZ) ++pos_;
    return {reinterpret_cast<const char*>(buf_) + start, pos_ - start};
  }

 private:
  base::DosFile& file_;
  uint8_t buf_[4096];
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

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

// Sends one file a run of bytes at a time (the bytes up to a line end), counting the
// lines that had text and, with pause, stopping for the More prompt after each
// screenful. The carrier is tested before each run; a line end is a NewLine.
void DisplayFile(const Text& path, bool pause) {
  base::SetShareMode(true, true);
  base::DosFile file;
  if (!file.OpenRetry(path, base::Access::Read, kScreenFileAttempts)) return;
  TextReader text(file);
  const uint16_t screenful = static_cast<uint16_t>(base::DoorInfo.Get(base::di::ScreenLength) - 1);
  uint8_t lines = 0;
  for (;;) {
    if (text.Peek() < 0 || serial::CarrierLost()) return;
    if (text.Peek() == '\r') {
      // A line end first in the text (or after a run): the CR is sent as it is.
      text.Skip();
      WriteFileText("\r");
    } else {
      WriteFileText(text.TakeRun());
    }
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
// caller, else its .ASC variant; nothing when none of them exists (a FIFO, a device
// or a directory counts as missing). Every name is cut to its 79 characters before
// it is looked up, extension included.
void ShowFile(std::string_view name, bool pause) {
  auto cut = [](std::string_view n) { return Text(n.substr(0, kMaxFileName)); };
  Text base = cut(name);
  if (base::RegularFileExists(base)) {
    DisplayFile(base, pause);
  } else if (Text ans = cut(base + ".ANS"); Session.AnsiColour && base::RegularFileExists(ans)) {
    DisplayFile(ans, pause);
  } else if (Text asc = cut(base + ".ASC"); base::RegularFileExists(asc)) {
    DisplayFile(asc, pause);
  }
}

// Drops the caller's queued output, the local type-ahead and the caller's unread
// input, in that order.
void DiscardPending() {
  bool line = serial::LineInUse();
  if (line) serial::FlushOutput(serial::Port);
  console::Local().DiscardKeys();
  if (line) serial::FlushInput(serial::Port);
}

Text DisplayFileName(std::string_view base) {
  Text dir = base::MapDosPath(base::BoardConfig.Get(base::bc::DisplayDir));
  return dir + Text(base);
}

}  // namespace kit::output

// A board run in the test process: the fake line as the caller, a temporary
// directory as the door's working directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "door/door.h"
#include "kit/base/session_info.h"
#include "kit/session/session.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"

namespace door_test {

class BoardFixture : public ::testing::Test {
 protected:
  BoardFixture() {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) home_ = buf;
    if (chdir(dir.path().c_str()) != 0) throw std::runtime_error("chdir");
    kit.OpenRemote();
    using kit::base::Session;
    Session.DoorInfoLoaded = true;
    Session.AnsiColour = true;
    Session.NoSysopKeys = true;
    Session.TimeLimitOn = false;
    kit.clock.on_wait = [this](long waited) {
      // The caller answers once the door has waited a while with nothing left to
      // read: longer than the escape window, so an ESC in a piece stands alone.
      if (!replies_.empty() && kit.line.input.empty() && waited - answered_ >= kPauseMs) {
        kit.line.input += replies_.front();
        replies_.pop_front();
        answered_ = waited;
      }
      if (waited > 100000)
        throw std::runtime_error("the door waits for a key the caller never sends");
    };
  }
  ~BoardFixture() override {
    if (!home_.empty() && chdir(home_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }

  // Runs the board as the door does once its session is up. The first piece of
  // the caller's keys is there at once, each later one comes when the door waits,
  // so an ESC in a piece of its own stands alone. Returns the exit code.
  int RunBoard(const std::vector<std::string>& pieces) {
    replies_.assign(pieces.begin(), pieces.end());
    answered_ = kit.clock.waited_ms;
    if (!replies_.empty()) {
      kit.line.input = replies_.front();
      replies_.pop_front();
    }
    return kit.Run(door::RunBoard);
  }

  // A fresh line for the next run in the same test (a run closes its line).
  void Reopen() {
    kit.line.output.clear();
    kit.OpenRemote();
  }

  // What the caller received.
  const std::string& Sent() const { return kit.line.output; }
  std::string DataFile() const { return dir.Read("QOR!REQ.DAT"); }

  static size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }

  testing_support::TempDir dir;
  testing_support::KitFixture kit;

 private:
  static constexpr long kPauseMs = 300;
  std::string home_;
  std::deque<std::string> replies_;
  long answered_ = 0;
};

// The seed request as a new board stores it.
inline std::string SeedRecord() {
  return "[QOR] (the coder)\r\nQOR Wishboard v1.o\r\nYezZ! now it's here! the qor wishboard!\r\n"
         "made by the QOR crew on the VUDUdA 2.67 kit!\r\nqor releases soon!!\r\n\r\n\r\n";
}

// A request of seven lines as stored.
inline std::string Record(const std::vector<std::string>& lines) {
  std::string bytes;
  for (size_t i = 0; i < 7; ++i) bytes += (i < lines.size() ? lines[i] : "") + "\r\n";
  return bytes;
}

// The requests of a data file, seven lines each; the last one may be short.
inline std::vector<std::string> SplitRecords(const std::string& file) {
  std::vector<std::string> records;
  size_t at = 0;
  while (at < file.size()) {
    size_t end = at;
    for (int line = 0; line < 7 && end < file.size(); ++line) {
      size_t cr = file.find("\r\n", end);
      end = cr == std::string::npos ? file.size() : cr + 2;
    }
    records.push_back(file.substr(at, end - at));
    at = end;
  }
  return records;
}

}  // namespace door_test

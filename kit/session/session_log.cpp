// The session log: start, event and end lines, each appended in one locked write.
#include "kit/session/session_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "kit/base/door_identity.h"
#include "kit/base/files.h"
#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/base/session_info.h"
#include "kit/console/console.h"
#include "kit/console/cp437.h"
#include "kit/serial/port.h"
#include "kit/serial/rlogin.h"
#include "kit/serial/waits.h"
#include "kit/session/dropfiles.h"
#include "kit/session/error_report.h"

namespace kit::session {

using namespace base;

namespace {

struct SessionLogState {
  bool started = false;   // the start line was due (the end line then is too)
  bool reported = false;  // a failure to write was named on the console once
};
SessionLogState log_state;

// Text from the caller or the drop file in UTF-8, every control byte as its PC glyph,
// so that nothing typed can break a line of the log or steer a terminal reading it.
std::string LogText(std::string_view text) { return console::Cp437ToTerminal(text); }

// Text in double quotes.
std::string Quoted(std::string_view text) { return "\"" + LogText(text) + "\""; }

// The caller's line as the session uses it.
std::string LineText() {
  if (Session.LocalMode) return "local";
  int com = DoorInfo.Get(di::ComPort);
  std::string line = serial::LineOverride().empty() ? "COM" + std::to_string(com) + " " : "";
  line += LogText(serial::HostDeviceName(com - 1));
  if (serial::RloginLine()) line += " rlogin";
  if (serial::TelnetLine()) line += " telnet";
  if (serial::Utf8Line()) line += " utf8";
  return line;
}

// Appends one line; the first failure of a session is named on the console.
void Append(std::string_view text) {
  std::string path = SessionLogPath();
  if (path.empty()) return;
  std::string line = FormatLogLine(TheClock().Now(), BbsNodeNumber(), text);
  int err = AppendWithLock(path, line);
  // The BBS ended the door during the wait: it ends now (in the exit chain it is
  // ending already, without this line).
  if (err == EINTR && !ProgramEnding()) serial::CheckSignals();
  if (err == 0 || err == EINTR || log_state.reported) return;
  log_state.reported = true;
  const std::string why = err == ETIMEDOUT ? "locked by another program for " +
                                                 std::to_string(kLockWaitMs / 1000) + " s"
                                           : ErrorText(err);
  console::Local().WriteLine("Session log " + path + ": " + why);
}

// The words for a reason a layer noted.
std::string NotedText(const EndNote& note) {
  switch (note.reason) {
    case EndReason::None:
    case EndReason::Normal:
      return "normal";
    case EndReason::HangUp:
      return "hang-up by the sysop";
    case EndReason::LostCarrier:
      return note.detail.empty() ? "lost carrier" : "lost carrier (" + note.detail + ")";
    case EndReason::Signal:
      return "lost carrier (" + note.detail + ")";
    case EndReason::Inactivity:
      return "inactivity";
    case EndReason::TimeLimit:
      return "time limit";
    case EndReason::LockOut:
      return "lock-out by the sysop";
    case EndReason::ThrownOut:
      return "thrown out by the sysop";
    case EndReason::StartFault:
      return "start-up failed: " + LogText(note.detail);
    case EndReason::DataFile:
      return "data file not creatable: " + LogText(note.detail);
    case EndReason::Refused:
      return "refused: " + LogText(note.detail);
  }
  return "normal";
}

// Console lines into the log; a bell is the console's sound, not text, and a line
// with nothing else says nothing.
class LogSink : public console::LineSink {
 public:
  void TakeLine(std::string_view line) override {
    std::string text;
    text.reserve(line.size());
    for (char c : line) {
      if (c != '\a') text += c;
    }
    if (text.find_first_not_of(' ') == std::string::npos) return;
    Append("console: " + LogText(text));
  }
};

}  // namespace

console::LineSink& ConsoleLogSink() {
  static LogSink sink;
  return sink;
}

std::string SessionLogPath() {
  if (!Session.LogPath.empty()) return Session.LogPath;
  const char* env = std::getenv(LogVariableName().c_str());
  return env != nullptr ? std::string(env) : std::string();
}

std::string FormatLogLine(const LocalTime& when, uint32_t node, std::string_view text) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d node %u ", when.year,
                when.month, when.day, when.hour, when.minute, when.second, node);
  std::string line = stamp;
  line += text;
  line += '\n';
  return line;
}

void LogSessionStart() {
  log_state.started = true;
  // Without a log nothing of the line is looked up (the drop file's name costs a stat).
  if (SessionLogPath().empty()) return;
  Append("start: caller " + Quoted(DoorInfo.Get(di::UserName)) + ", line " + LineText() +
         ", drop file " + LogText(DropFileInUse()) +
         (serial::RloginLine() ? ", terminal " + Quoted(serial::RloginResult().terminal) : ""));
}

void LogEvent(std::string_view word, std::string_view text) {
  std::string line = LogText(word);
  line += ": ";
  line += LogText(text);
  Append(line);
}

std::string DescribeEnd() {
  // A run-time error the exit chain is about to report; its report sets code 0.
  if (Pending.pending) {
    char where[16];
    std::snprintf(where, sizeof where, "%04X:%04X", Pending.error.where_file,
                  Pending.error.where_line);
    int code = Session.ReportRunErrors ? 0 : ExitCode;
    return "run-time error " + std::to_string(Pending.error.number) + " (" +
           std::string(RunErrorMessage(Pending.error.number)) + ") at " + where + ", exit code " +
           std::to_string(code);
  }
  return NotedText(NotedEnd()) + ", exit code " + std::to_string(ExitCode);
}

void LogWriteBackFailure(std::string_view path, std::string_view reason) {
  Append("write-back failed: " + LogText(path) + ": " + LogText(reason));
}

void LogSessionEnd() {
  EndReason reason = NotedEnd().reason;
  if (!log_state.started && reason != EndReason::StartFault && reason != EndReason::Refused &&
      !Pending.pending)
    return;
  Append("end: " + DescribeEnd());
  log_state.started = false;
}

void ResetSessionLog() { log_state = {}; }

}  // namespace kit::session

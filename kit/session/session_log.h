// The session log: one line for each session's start, each event the door logs and
// each end, appended by every node to one file. Opt-in with --log=PATH or the
// door's variable (QORREQ_LOG for qorreq: see base::LogVariableName).
#pragma once

#include <string>
#include <string_view>

#include "kit/base/clock.h"
#include "kit/console/console.h"

namespace kit::session {

// The log's path: --log, else the door's variable; empty when there is no log.
std::string SessionLogPath();

// The start line: node, caller, line and drop file. StartSession calls it once the
// session runs.
void LogSessionStart();
// One event of the door's own: "WORD: TEXT" after the time stamp and node, every
// control byte of either shown as its PC glyph so that no text can break the line.
void LogEvent(std::string_view word, std::string_view text);
// The end line: how the session ended and the exit code. ErrorTrap calls it first;
// it writes only for a session that started, or one that a start-up fault or a
// run-time error (out of memory among them) ended.
void LogSessionEnd();

// A drop file that could not be handed back at the end, and why. ErrorTrap's
// write-back calls it after the end line.
void LogWriteBackFailure(std::string_view path, std::string_view reason);

// One log line: the time stamp, the node, the text, a line end.
std::string FormatLogLine(const base::LocalTime& when, uint32_t node, std::string_view text);
// How the session ended, as its end line tells it.
std::string DescribeEnd();

// Where console lines go when the caller's line holds every descriptor that could
// show them: each a "console:" line of the log, nothing without a log.
console::LineSink& ConsoleLogSink();

// Forgets that a session started (ResetKit).
void ResetSessionLog();

}  // namespace kit::session

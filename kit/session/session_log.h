// The session log: one line for each session's start, each request added and each
// end, appended by every node to one file. Opt-in with --log=PATH or QORREQ_LOG.
#pragma once

#include <string>
#include <string_view>

#include "kit/base/clock.h"
#include "kit/console/console.h"

namespace kit::session {

// The log's path: --log, else QORREQ_LOG; empty when there is no log.
std::string SessionLogPath();

// The start line: node, caller, line and drop file. StartSession calls it once the
// session runs.
void LogSessionStart();
// A request the caller added: its author and subject.
void LogRequestAdded(std::string_view author, std::string_view subject);
// A request kept in a file of its own, as the data file could not take it.
void LogRequestKept(std::string_view author, std::string_view subject, std::string_view file);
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

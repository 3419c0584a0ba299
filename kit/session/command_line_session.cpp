// The command-line session's switches and the kit door's start.
#include "kit/session/command_line_session.h"

#include <charconv>
#include <string>

#include "kit/base/files.h"
#include "kit/base/session_info.h"
#include "kit/session/dropfile_formats.h"
#include "kit/session/dropfiles.h"
#include "kit/session/session.h"
#include "kit/session/switches.h"

namespace kit::session {

namespace {

using base::Session;

constexpr size_t kMaxCallerName = 30;  // the door information record's room

struct CommandLineSession {
  bool given = false;
  std::string caller;
  int16_t minutes = kDefaultCallerMinutes;
  uint16_t security = kDefaultCallerSecurity;
};
CommandLineSession switches;

// A bad value ends the start as any incorrect argument does, the switch named.
[[noreturn]] void Reject(std::string_view what) { AbnormalTermination(1, std::string(what)); }

// A whole decimal number within 0..most; false for anything else.
bool ReadNumber(std::string_view value, int64_t most, int64_t& out) {
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  return ec == std::errc() && end == value.data() + value.size() && out >= 0 && out <= most;
}

}  // namespace

void SetCallerSwitch(std::string_view value) {
  if (value.size() > kMaxCallerName) Reject("--caller: at most 30 characters");
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) Reject("--caller: a control character");
  }
  switches.given = true;
  switches.caller = value;
}

void SetMinutesSwitch(std::string_view value) {
  int64_t n = 0;
  if (!ReadNumber(value, 32767, n)) Reject("--minutes: a number from 0 to 32767");
  switches.minutes = static_cast<int16_t>(n);
}

void SetSecuritySwitch(std::string_view value) {
  int64_t n = 0;
  if (!ReadNumber(value, 65535, n)) Reject("--security: a number from 0 to 65535");
  switches.security = static_cast<uint16_t>(n);
}

bool CommandLineSessionGiven() { return switches.given; }

void ReadCommandLineSession() {
  if (!Session.DropFilePath.empty()) Reject("--caller with --dropfile: give one of them");
  DropFields fields;
  fields.name = switches.caller;
  fields.security = switches.security;
  fields.minutes = switches.minutes;
  fields.ansi = true;
  // --line's device stands in for COM1's, as for a drop file that names COM1.
  if (!Session.LineOption.empty()) fields.line = {LineKind::ComPort, 1, 0};
  ApplyCommandLineFields(fields);
}

void ResetCommandLineSession() { switches = {}; }

void StartDoorSession() {
  StartSession();
  if (Session.DoorInfoLoaded) return;
  std::string file = DropFileInUse();
  AbnormalTermination(kDropFileFault,
                      "no session: " + file +
                          (base::FileExists(file) ? " could not be read" : " not found") +
                          "; give --dropfile=PATH, or --caller=NAME for a session from the "
                          "command line");
}

}  // namespace kit::session

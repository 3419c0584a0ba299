// The long switches: one table of names and what each does with its value.
#include "kit/session/long_switches.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "kit/base/session_info.h"
#include "kit/serial/port.h"
#include "kit/session/command_line_session.h"
#include "kit/session/door_server.h"
#include "kit/session/node_pool.h"
#include "kit/session/session.h"
#include "kit/session/switches.h"

namespace kit::session {

namespace {

using base::Session;

// A switch that needs a value but has none (or a bad one) is an incorrect argument.
[[noreturn]] void RejectValue() { AbnormalTermination(1, ""); }

// --dropfile=PATH: a drop file, or a directory to look for one in.
void SetDropFile(std::string_view value) { Session.DropFilePath = std::string(value); }

// --line=DEVICE: the caller's line for this run, as a VUDUDA_COM<n> value.
void SetLine(std::string_view value) { Session.LineOption = std::string(value); }

// --node=N: the node of a text drop file that does not say (CHAIN.TXT), or that says
// otherwise than the BBS's own number.
void SetNode(std::string_view value) {
  if (value == "auto") {
    SetAutoNodeSwitch();
    return;
  }
  int64_t node = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), node);
  if (ec != std::errc() || end != value.data() + value.size() || node < 0 ||
      node > std::numeric_limits<int32_t>::max()) {
    RejectValue();
  }
  CancelAutoNodeSwitch();  // the last --node counts
  Session.NodeSwitch = node;
}

// --log=PATH: the session log, appended to by every node that names it.
void SetLog(std::string_view value) { Session.LogPath = std::string(value); }

// --telnet: the kit speaks telnet on the line.
void SetTelnet(std::string_view) { serial::SetTelnetLine(true); }

// --utf8: the caller's terminal speaks UTF-8 and behaves like xterm.
void SetUtf8(std::string_view) { serial::SetUtf8Line(true); }

enum class Value : uint8_t { kNone, kRequired, kOptional };

struct LongSwitch {
  std::string_view name;  // after the "--", matched without regard to case
  Value value;            // "--name" alone, "--name=value", or either
  void (*apply)(std::string_view value);
};

// The caller, minutes and security give a session from the command line
// (command_line_session.h); rlogin and nodes make a door server (door_server.h,
// node_pool.h).
const LongSwitch kLongSwitches[] = {
    {"dropfile", Value::kRequired, SetDropFile},
    {"line", Value::kRequired, SetLine},
    {"log", Value::kRequired, SetLog},
    {"node", Value::kRequired, SetNode},
    {"telnet", Value::kNone, SetTelnet},
    {"utf8", Value::kNone, SetUtf8},
    {"caller", Value::kRequired, SetCallerSwitch},
    {"minutes", Value::kRequired, SetMinutesSwitch},
    {"security", Value::kRequired, SetSecuritySwitch},
    {"rlogin", Value::kOptional, SetRloginSwitch},
    {"rlogin-secret", Value::kRequired, SetRloginSecretSwitch},
    {"nodes", Value::kRequired, SetNodesSwitch},
};

}  // namespace

bool SameSwitchWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

void ApplyLongSwitch(std::string_view arg) {
  std::string_view body = arg.substr(2);
  size_t eq = body.find('=');
  std::string_view name = body.substr(0, eq);
  for (const LongSwitch& s : kLongSwitches) {
    if (!SameSwitchWord(name, s.name)) continue;
    if (s.value == Value::kNone || (s.value == Value::kOptional && eq == std::string_view::npos)) {
      if (eq != std::string_view::npos) RejectValue();
      s.apply({});
      return;
    }
    if (eq == std::string_view::npos || eq + 1 == body.size()) RejectValue();
    s.apply(body.substr(eq + 1));
    return;
  }
  // A mistyped option would leave the door running without what it names (a
  // --dropfle= ran it without its drop file). Named without its value, which may
  // carry a caller's text that the BBS put on the command line.
  AbnormalTermination(1, arg.substr(0, 2 + name.size()));
}

void TakeLogPath(std::string_view arg) {
  std::string_view body = arg.substr(2);
  size_t eq = body.find('=');
  if (eq == std::string_view::npos || eq + 1 == body.size()) return;
  if (SameSwitchWord(body.substr(0, eq), "log")) SetLog(body.substr(eq + 1));
}

std::string_view LongSwitchValue(std::string_view name) {
  std::string_view value;
  for (int i = Session.FirstSwitchParam; i <= ArgCount(); ++i) {
    std::string_view arg = Arg(i).substr(0, 255);  // as the switch passes see it
    if (!arg.starts_with("--")) continue;
    std::string_view body = arg.substr(2);
    size_t eq = body.find('=');
    if (eq != std::string_view::npos && eq + 1 < body.size() &&
        SameSwitchWord(body.substr(0, eq), name))
      value = body.substr(eq + 1);
  }
  return value;
}

}  // namespace kit::session

// The key wait: local keys first, then the caller's line, with the watchdogs each pass.
#include "kit/input/wait_key.h"

#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/base/session_info.h"
#include "kit/base/ticks.h"
#include "kit/base/time_left.h"
#include "kit/console/console.h"
#include "kit/input/keys.h"
#include "kit/input/line_editor.h"
#include "kit/output/macros.h"
#include "kit/output/output.h"
#include "kit/output/show_file.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"
#include "kit/serial/waits.h"

namespace kit::input {

using base::Session;
using output::Text;
using output::WriteText;

bool RemoteKey = true;
bool IdleWarned = false;
bool TimeWarned = false;

namespace {

SysopHook sysop;

// The first pass's sleep: one tick.
constexpr int kFirstPassMs = 55;

// The inactivity timer of the current wait (only its start point is used).
base::Timer idle_timer;

// A warning on the line above the cursor, from the cursor's column: up one line,
// two bells, the text, then down again and back by the text's length.
void SendWarning(std::string_view text) {
  WriteText("\x1b[1A");
  WriteText("\a\a");
  Text t(text);
  t += "\x1b[1B\x1b[";
  t += output::IntToText(static_cast<int32_t>(text.size()));
  t += 'D';
  WriteText(t);
}

// The inactivity warning, once per wait.
void CheckIdleWarning(uint32_t idle_secs) {
  if (idle_secs < Session.InactivityWarnSecs || IdleWarned) return;
  IdleWarned = true;
  Text w = "Warning: Inactivity timeout in ";
  w += output::IntToText(Session.InactivitySecs - Session.InactivityWarnSecs);
  w += " sec.";
  SendWarning(w);
}

// The caller's time limit. The call ends at 0 minutes or below, so a limit
// lowered past zero by the sysop still ends it.
void CheckTimeLimit() {
  if (!Session.TimeLimitOn) return;
  int16_t left = base::TimeLeft();
  if (left == 2 && !TimeWarned) {
    TimeWarned = true;
    SendWarning("Warning: Less then 2 minutes remaining for this call.");
  } else if (left <= 0) {
    SetPipeColor(7, 0);
    output::NewLine();
    WriteText("Your time limit has expired, please call back tomorrow.");
    base::NoteEnd(base::EndReason::TimeLimit);
    HangUpAndExit();
  }
}

// The end of a wait that lasted too long.
void CheckIdleExpiry(uint32_t idle_secs) {
  if (idle_secs < Session.InactivitySecs) return;
  output::ShowFile(output::DisplayFileName("TIMEOUT"), false);
  output::NewLine();
  Session.PipeCodes = true;
  WriteText("|07VUDUdA: Inactivity occured at " + output::TimeText());
  WriteText(" on " + output::DateText(output::DateForm::Long) + ".");
  base::NoteEnd(base::EndReason::Inactivity);
  HangUpAndExit();
}

// The shorter of two wait lengths, where below 0 is no limit.
int Sooner(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

// Milliseconds until the next moment a watchdog or the status bar can change
// anything: the inactivity warning and end, and the clock's next minute (the time
// limit's count and the status bar's minutes move only then); -1 for none.
int NextDeadlineMs() {
  auto until = [](uint32_t secs) {
    uint64_t ms = base::MsUntilElapsedSeconds(idle_timer, secs);
    return static_cast<int>(ms > INT32_MAX ? INT32_MAX : ms);
  };
  int ms = until(Session.InactivitySecs);
  if (!IdleWarned) ms = Sooner(ms, until(Session.InactivityWarnSecs));
  if (Session.TimeLimitOn || sysop.update != nullptr) {
    ms = Sooner(ms, static_cast<int>(base::MsUntilNextMinute()));
  }
  return ms;
}

// The end of a pass: without a key in hand the pass sleeps until input or the next
// deadline; with one, only the output and the local screen are brought up to date,
// since a key already read must not wait (type-ahead and the caller's cursor
// sequences would crawl).
void EndPass(uint8_t key, bool first) {
  if (key == 0) {
    // The watchdogs look after the wait, so the first one of a wait is one tick
    // long: what holds right now (two minutes left) is seen as it is now.
    serial::WaitUntilInput(first ? kFirstPassMs : NextDeadlineMs());
    return;
  }
  if (serial::Port != nullptr) serial::PushOutput(serial::Port);
  console::Local().Flush();
}

}  // namespace

void SetSysopHook(SysopHook hook) { sysop = hook; }

// The one key wait: local keys first (offered to the sysop console), then the
// caller's line, with the carrier, inactivity and time-limit watchdogs each pass.
uint8_t WaitKey() {
  for (;;) {
    uint8_t key = 0;
    RemoteKey = true;
    base::NewTimerSecs(idle_timer, Session.InactivitySecs);
    IdleWarned = false;
    bool restart = false;
    for (bool first = true; !restart; first = false) {
      // What the caller is owed goes before the look for a key: a screen ends
      // with this wait, and its last byte need not wait for an empty read.
      if (first && serial::Port != nullptr) serial::PushOutput(serial::Port);
      if (serial::CarrierLost()) serial::LostCarrierExit();
      if (console::Local().KeyWaiting()) {
        key = ReadLocalKey();
        RemoteKey = false;
        if (!Session.NoSysopKeys && sysop.handle_key != nullptr && sysop.handle_key(key)) {
          restart = true;
          continue;
        }
      } else if (serial::LineInUse() && serial::CharReady(serial::Port)) {
        ReadRemoteKey(key);
        RemoteKey = true;  // also after a local NUL key earlier in this wait
      }
      EndPass(key, first);
      if (sysop.update != nullptr) sysop.update();
      uint32_t idle_secs = base::ElapsedSeconds(idle_timer);
      CheckIdleWarning(idle_secs);
      CheckTimeLimit();
      CheckIdleExpiry(idle_secs);
      if (key != 0) return key;
    }
  }
}

// The forced end of a session: the line is hung up unless local, exit code 0.
void HangUpAndExit() {
  base::NoteEnd(base::EndReason::HangUp);  // kept only when no other reason came first
  if (!Session.LocalMode && serial::Modem != nullptr) serial::HangUp(serial::Modem);
  base::Halt(0);
}

// A colour change sent as pipe codes, foreground and background, for ANSI callers.
void SetPipeColor(uint8_t fore, uint8_t back) {
  if (!Session.AnsiColour) return;
  auto two_digits = [](int n) {
    Text t = output::IntToText(n);
    if (n < 10) t.insert(0, 1, '0');
    return t;
  };
  bool saved = Session.PipeCodes;
  Session.PipeCodes = true;
  WriteText("|" + two_digits(fore) + "|" + two_digits(back + 40));
  Session.PipeCodes = saved;
}

// One character from the caller, once the line can take output again (a stuck
// line or a lost carrier ends the session as in the output path); a receive error
// throws away the rest of the received input.
void ReadRemoteKey(uint8_t& key) {
  serial::SerialPort* port = serial::Port;
  output::WaitTransmitReady(port);
  key = serial::GetChar(port);
  if (serial::PortStatus != 0) serial::FlushInput(port);
}

// Puts the key wait's run state back as at program start.
void ResetInput() {
  RemoteKey = true;
  IdleWarned = false;
  TimeWarned = false;
  idle_timer = {};
  InputAborted = false;
  CharacterKey = false;
}

}  // namespace kit::input

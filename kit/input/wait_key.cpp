#include "kit/console/console.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "kit/serial/port.h"
#include "kit/serial/timers.h"
#include "kit/session/runtime.h"
#include "kit/session/session.h"
#include "kit/session/session_info.h"

namespace kit::input {

bool RemoteKey = true;
bool IdleWarned = false;
bool TimeWarned = false;

// The key wait without its watchdogs; they are built here.
uint8_t WaitKey() {
  using session::Session;
  for (;;) {
    if (Session.CarrierCheck && session::Port && !serial::CarrierDetect(session::Port)) {
      output::LostCarrierExit();
    }
    if (console::Local().KeyWaiting()) {
      RemoteKey = false;
      return ReadLocalKey();
    }
    if (!Session.LocalMode && session::Port && serial::CharReady(session::Port)) {
      RemoteKey = true;
      uint8_t c = serial::GetChar(session::Port);
      if (c != 0) return c;
    }
    serial::GiveUpTimeSlice();
  }
}

void HangUpAndExit() {
  if (!session::Session.LocalMode && session::Modem) serial::HangUp(session::Modem);
  session::Halt(0);
}

void SetPipeColor(uint8_t, uint8_t) {}
void ReadRemoteKey(uint8_t& key) { key = serial::GetChar(session::Port); }

void ResetInput() {
  RemoteKey = true;
  IdleWarned = false;
  TimeWarned = false;
}

}  // namespace kit::input

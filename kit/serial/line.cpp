// The session's line and the questions every layer asks of it, answered once here.
#include "kit/serial/line.h"

#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/base/session_info.h"
#include "kit/console/console.h"
#include "kit/serial/rlogin.h"
#include "kit/serial/telnet.h"

namespace kit::serial {

SerialPort* Port = nullptr;
ModemLink* Modem = nullptr;

bool LineInUse() { return !base::Session.LocalMode && Port != nullptr; }

bool CarrierLost() { return base::Session.CarrierCheck && Port != nullptr && !CarrierDetect(Port); }

void LostCarrierExit() {
  base::NoteEnd(base::EndReason::LostCarrier);
  console::Local().WriteLine("No carrier..., Exiting with error level 99.");
  base::Halt(99);
}

void CloseSessionLine() {
  ClosePort(Port);
  Port = nullptr;
  DoneModem(Modem);
  Modem = nullptr;
}

// Every port goes, so the session's line does too.
void ReleaseAllLines() {
  CloseAllPorts();
  Port = nullptr;
  DoneModem(Modem);
  Modem = nullptr;
}

void ResetSerial() {
  ReleaseAllLines();
  PortStatus = 0;
  NoteDeviceProblem("");
  SetLineOverride("");
  SelectDriver(Driver::Uart);
  ResetLineLayers();
  ResetRlogin();
  ResetCallerWindow();
}

}  // namespace kit::serial

// The session's line to the caller, as every layer above asks about it: the open
// port and its modem link, whether the line is in use, whether the carrier is lost.
#pragma once

#include "kit/serial/port.h"

namespace kit::serial {

// The open line to the caller and its modem link; null in a local session.
extern SerialPort* Port;
extern ModemLink* Modem;

// Whether the caller's line is read and written in this session.
bool LineInUse();
// Whether the carrier is watched and gone.
bool CarrierLost();
// The caller is gone: say so on the local console only and end with code 99.
[[noreturn]] void LostCarrierExit();
// Closes the session's line (output handed over first) and frees its modem link.
void CloseSessionLine();
// The port registry's exit procedure: every port still open closed, the session's
// line with them.
void ReleaseAllLines();
// The serial layer back to its start: no port, no status, the UART driver (tests).
void ResetSerial();

}  // namespace kit::serial

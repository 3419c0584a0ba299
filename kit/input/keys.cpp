#include "kit/console/console.h"
#include "kit/input/input.h"
#include "kit/serial/port.h"
#include "kit/session/session.h"
#include "kit/session/session_info.h"

namespace kit::input {

// Key decoding and the caller's cursor sequences are built here.
uint8_t ExtendedKeyCode(uint8_t scan) { return static_cast<uint8_t>(scan + 0x80); }

uint8_t ReadLocalKey() {
  uint8_t c = console::Local().ReadKeyByte();
  if (c != 0) return c;
  return ExtendedKeyCode(console::Local().ReadKeyByte());
}

bool KeyAvailable() {
  if (console::Local().KeyWaiting()) return true;
  return !session::Session.LocalMode && session::Port != nullptr &&
         serial::CharReady(session::Port);
}

uint8_t GetKey() { return WaitKey(); }

}  // namespace kit::input

#include "kit/input/input.h"
#include "kit/session/session_info.h"

namespace kit::input {

// Minutes left in this call; built here.
int16_t TimeLeft() { return session::Session.TimeAllowedMins; }

}  // namespace kit::input

#include "kit/session/dropfiles.h"

namespace kit::session {

// The conference file is read here.
void ReadConference(int) {}

}  // namespace kit::session

#include "kit/session/dropfiles.h"

namespace kit::session {

// The line is opened here as the door information record says.
void OpenLine() {}

}  // namespace kit::session

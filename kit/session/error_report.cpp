#include "kit/session/error_report.h"

namespace kit::session {

// The framed report is built here.
void ErrorReport() {}
void ErrorClassText(uint8_t) {}

}  // namespace kit::session

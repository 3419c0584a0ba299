// How the session ended, as the layer that ended it says just before it does; the
// session log reads it at the end. The first reason noted is the one kept, since a
// forced end (inactivity, lock-out) goes on through the plain hang-up.
#pragma once

#include <string>
#include <string_view>

namespace kit::base {

enum class EndReason {
  None,         // nothing noted: the door's own end (or one the log tells by its code)
  Normal,       // the caller left the door
  HangUp,       // the sysop hung up (Alt+H)
  LostCarrier,  // the caller's line went, or the line stopped taking output
  Signal,       // SIGHUP or SIGTERM, handled as a lost carrier
  Inactivity,   // no key within the inactivity limit
  TimeLimit,    // the caller's minutes ran out
  LockOut,      // the sysop locked the caller out (Alt+L)
  ThrownOut,    // the sysop threw the caller out (Alt+Q)
  StartFault,   // a bad command line or drop file, before the session ran
  DataFile,     // the request data file could not be created
  Refused,      // a door server turned the connection away before the session ran
};

struct EndNote {
  EndReason reason = EndReason::None;
  std::string detail;  // what the reason needs said: the signal, the system's error
};

// Notes why the session is about to end; a later note does not replace the first.
void NoteEnd(EndReason reason, std::string_view detail = {});
// The reason noted first, or None.
const EndNote& NotedEnd();
// Forgets the noted reason (ResetKit).
void ResetEndNote();

}  // namespace kit::base

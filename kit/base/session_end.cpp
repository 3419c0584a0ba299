// How the session ended: the first reason a layer noted before ending it.
#include "kit/base/session_end.h"

namespace kit::base {

namespace {

struct EndState {
  EndNote note;
};
EndState end_state;

}  // namespace

// Keeps only the first reason: the specific cause, not the hang-up that follows it.
void NoteEnd(EndReason reason, std::string_view detail) {
  if (end_state.note.reason != EndReason::None) return;
  end_state.note.reason = reason;
  end_state.note.detail = std::string(detail);
}

// The reason kept for the end line.
const EndNote& NotedEnd() { return end_state.note; }

// No reason noted, as at program start.
void ResetEndNote() { end_state = {}; }

}  // namespace kit::base

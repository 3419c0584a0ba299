// The kit's waits: one poll set for every wait (the signal pipe, the caller's line,
// the local keyboard), the delays, and the idle call. A lost-carrier signal that
// arrived ends the door from any of them.
#pragma once

#include <cstdint>

namespace kit::serial {

// Blocks for at most ms until a signal arrives or, as asked, the session's line has
// input (or room to send, with want_send) or the local keyboard has input; then a
// SIGHUP or SIGTERM that arrived ends the process as a lost carrier.
void WaitForEvents(int ms, bool line, bool want_send, bool keyboard);

// Returns after n ticks; the output queued for the line leaves first.
void DelayTicks(int32_t n);
// Returns after ms milliseconds on the clock (the door's half-second pauses).
void DelayMs(int ms);

// Gives the processor away: a poll on the line and the local keyboard for at most
// one tick, returning at once when either has input (or, with want_send, when the
// line can take output). Queued line output is handed over first; a SIGHUP or
// SIGTERM that arrived ends the process as a lost carrier.
void GiveUpTimeSlice(bool want_send = false);

// Gives the processor away until the caller or the local keyboard has input, a
// signal or a hang-up arrives, or max_ms pass (the caller's next deadline; below 0,
// none). A line or a keyboard that no descriptor announces is looked at every tick
// instead, and a console that paints on its own asks for its turn. Queued line
// output and the local screen go out first; a SIGHUP or SIGTERM that arrived ends
// the process as a lost carrier.
void WaitUntilInput(int max_ms);

// Ends the process as a lost carrier if a SIGHUP or SIGTERM arrived.
void CheckSignals();

// Work of the start-up that the caller need not wait for (the node monitor's
// socket): done once, at the first wait, after the output before it has gone out,
// or never when the door ends first.
void DeferToFirstWait(void (*work)());
// Forgets deferred work not yet done.
void ResetWaits();

}  // namespace kit::serial

#pragma once

namespace morvanta {

// Runs the GUI thread's event loop until the work that is ready now, and the work it
// queues in turn (a coalesced change notice, a deferred re-binding, a polish), has run.
// Timers that are not due yet stay pending: this never waits.
void settleEventLoop();

}  // namespace morvanta

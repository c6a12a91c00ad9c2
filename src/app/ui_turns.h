#pragma once
// Turns on the UI thread for the work that arrives from other threads in bursts: hub pump runs
// and job completions. Each turn is one bounded piece of work (one pump run, one completion
// slice), and the turns run one per pass of the event loop, in the order they were asked for.
//
// Each piece posted as its own call would let a pump run and a completion slice queue up
// together ahead of a click or a repaint, which then waits for both. Here a single posted event
// carries the next turn, posted when the turn before it starts and at a priority below input
// and paint, so every event posted meanwhile is delivered before it: what the window waits for
// is at most the turn under way. A modal dialog opened inside a turn still sees the next turns
// in its own loop.

#include <functional>

class QObject;

namespace copier::app {

// Any thread. Runs `turn` on the application's thread after the turns queued before it; nothing
// runs when `context` is given and is gone by then. The caller keeps `context` alive during the
// call, and keeps at most a few turns of its own queued (one per source of work).
void queue_ui_turn(QObject* context, std::function<void()> turn);

}  // namespace copier::app

#pragma once
// The log pump: moves log items from the UI queue into the console on the UI thread, in capped
// batches, so that a burst of lines never freezes the window.

#include <cstddef>
#include <memory>

#include "core/logger.h"

class QObject;

namespace copier::app {

class LogConsole;

inline constexpr int LOG_PUMP_EVERY_MS = 150;
inline constexpr int LOG_PUMP_MAX_PER_TICK = 200;

// One drain: takes up to `max_per_tick` items without waiting, stopping early when the queue is
// empty, and appends each. Returns how many were taken. A failure while appending propagates;
// the items not yet taken stay queued.
std::size_t drain_log_queue(LogConsole& console, logging::LogQueue& q, std::size_t max_per_tick);

// Drains once now, then again every `every_ms` on the UI loop, for as long as `root` and
// `console` exist. A failure while draining stops the pump and goes to the UI-callback failure
// handler ("tk_callback_exception:").
void pump_log_queue(QObject* root, LogConsole* console, std::shared_ptr<logging::LogQueue> q,
                    int every_ms = LOG_PUMP_EVERY_MS, int max_per_tick = LOG_PUMP_MAX_PER_TICK);

}  // namespace copier::app

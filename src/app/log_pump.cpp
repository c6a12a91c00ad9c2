/*
 * Moves queued log items into the console in timed steps. pump_log_queue() drains once, then arms
 * a single-shot timer that calls it again, so the interval counts from the end of a drain. The
 * defaults allow 200 items per 150 ms, at most about 1333 a second.
 */
#include "app/log_pump.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "app/crash_handlers.h"
#include "app/log_console.h"

namespace copier::app {

std::size_t drain_log_queue(LogConsole& console, logging::LogQueue& q, std::size_t max_per_tick) {
    std::size_t taken = 0;
    // Ends on an exception too, so lines already appended still reach the screen.
    LogConsole::Batch batch(console);
    while (taken < max_per_tick) {
        std::optional<logging::LogRecordItem> item = q.get_nowait();
        if (!item) break;
        ++taken;
        console.append(item->level, item->msg);
    }
    return taken;
}

void pump_log_queue(QObject* root, LogConsole* console, std::shared_ptr<logging::LogQueue> q,
                    int every_ms, int max_per_tick) {
    if (!console || !q) return;
    try {
        // A negative cap becomes 0; cast directly, it would turn into a huge one.
        drain_log_queue(*console, *q,
                        static_cast<std::size_t>(max_per_tick < 0 ? 0 : max_per_tick));
    } catch (...) {
        report_ui_callback_failure(std::current_exception());
        return;  // the pump stops
    }
    QTimer::singleShot(every_ms, root,
                       [root, console = QPointer<LogConsole>(console), q = std::move(q), every_ms,
                        max_per_tick]() mutable {
                           if (!console) return;
                           pump_log_queue(root, console.data(), std::move(q), every_ms,
                                          max_per_tick);
                       });
}

}  // namespace copier::app

// One log pump tick: 200 queued items appended to a console that already holds its 2,000 lines,
// so every append also trims. Measured with the console hidden (the Debug tab in the
// background) and shown.

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>

#include "app/log_console.h"
#include "app/log_pump.h"
#include "core/logger.h"

namespace {

using copier::app::LogConsole;
using copier::logging::LogQueue;

QApplication& app() {
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "app_log_pump_bench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// A realistic mix: mostly info lines, some warnings, now and then an error with a short trace.
void fill(LogQueue& q, int n) {
    static const std::string info =
        "2024-01-31 10:05:00,123 | INFO | rx OPEN ticket=51234 EURUSD volume=0.1 sl=1.0812 "
        "tp=1.0950";
    static const std::string warning =
        "2024-01-31 10:05:00,124 | WARNING | hub_silence seconds=31.0 reconnecting";
    static const std::string error =
        "2024-01-31 10:05:00,125 | ERROR | pump_failed\nTraceback (most recent call last):\n"
        "  copier::app::MainWindow::_pump_hub_queues()\n  copier::app::handle_open()\n"
        "RuntimeError: order_send failed retcode=10030";
    for (int i = 0; i < n; ++i) {
        const int level = i % 50 == 0   ? copier::logging::ERROR
                          : i % 10 == 0 ? copier::logging::WARNING
                                        : copier::logging::INFO;
        q.put({level, level == copier::logging::ERROR     ? error
                      : level == copier::logging::WARNING ? warning
                                                          : info});
    }
}

void BM_LogPumpTick(benchmark::State& state) {
    app();
    LogConsole console(nullptr, copier::app::CONSOLE_MAX_LINES);
    console.resize(940, 360);
    if (state.range(0) == 1) console.show();
    LogQueue q;
    fill(q, 2200);
    while (copier::app::drain_log_queue(console, q, 200) > 0) {
    }
    for (auto _ : state) {
        state.PauseTiming();
        fill(q, copier::app::LOG_PUMP_MAX_PER_TICK);
        state.ResumeTiming();
        copier::app::drain_log_queue(console, q, copier::app::LOG_PUMP_MAX_PER_TICK);
        if (state.range(0) == 1) QApplication::processEvents();  // the repaint that follows
    }
    state.SetItemsProcessed(state.iterations() * copier::app::LOG_PUMP_MAX_PER_TICK);
    state.counters["lines"] = console.line_count();
}
BENCHMARK(BM_LogPumpTick)->ArgName("shown")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

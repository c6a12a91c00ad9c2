// One hub pump tick of the assembled application with 200 trade frames queued and every gate
// open: each frame gets its live-list line, its request log line and a terminal job on the
// worker (simulated terminal) whose result comes back later. The time is that of the tick's own dispatch
// on the UI thread; the jobs and their completion steps run afterwards, outside the measurement.
//
//   arg 0: 200 OPENs of new master tickets
//   arg 1: 200 MODIFYs of one copied position

#include <benchmark/benchmark.h>

#include "app_bench_support.h"

namespace {

using namespace copier::bench;

constexpr int FRAMES_PER_TICK = copier::app::HUB_PUMP_MAX_FRAMES;

void BM_HubPumpTick(benchmark::State& state) {
    const bool modify = state.range(0) == 1;
    BenchApp app;
    app.accept_session_without_hub();
    auto& window = *app.window;
    const long master = 1'000'000;
    if (modify) {
        window.in_q().put(indexed_open(0));
        if (!app.settle([&] { return window.mapping().size() == 1; }, 10)) {
            state.SkipWithError("the position to modify was not opened");
            return;
        }
    }
    TimedApplication& qa = qt_app();
    std::vector<double> ticks;
    long index = 1;
    for (auto _ : state) {
        app.sim->clear_requests();
        if (!modify) window.reset_mapping();
        // Queued between ticks, so the next tick takes all 200 at once.
        for (int i = 0; i < FRAMES_PER_TICK; ++i, ++index)
            window.in_q().put(modify ? indexed_modify(index, master) : indexed_open(index));
        qa.dispatches.clear();
        qa.recording = true;
        spin_until([&] { return window.in_q().size() == 0; }, 10);
        qa.recording = false;

        double tick_ms = -1;
        for (const auto& d : qa.dispatches)
            if (d.frames == FRAMES_PER_TICK) tick_ms = d.ms;
        if (tick_ms < 0) {
            state.SkipWithError("no single tick took the 200 frames");
            return;
        }
        ticks.push_back(tick_ms);
        state.SetIterationTime(tick_ms / 1000.0);

        // Let the jobs run and their completion steps land before the next batch.
        const bool done = app.settle(
            [&] {
                return app.sim->requests().size() == FRAMES_PER_TICK &&
                       (modify || window.mapping().size() == FRAMES_PER_TICK);
            },
            30);
        if (!done) {
            state.SkipWithError("the jobs did not complete");
            return;
        }
        spin_for(50);  // the last completion steps
    }
    state.counters["median_ms"] = percentile(ticks, 50);
    state.counters["max_ms"] = percentile(ticks, 100);
    state.counters["per_frame_us"] = percentile(ticks, 50) * 1000.0 / FRAMES_PER_TICK;
    state.counters["dialogs"] = app.dialogs->shown;
}
BENCHMARK(BM_HubPumpTick)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("modify")
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

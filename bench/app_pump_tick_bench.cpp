// One run of the copy engine with 200 trade frames waiting and every gate open: each frame gets
// its live line, its request log line and a terminal job on the worker (simulated terminal) whose
// result comes back later. The time is that of the run on the engine thread, from its first frame
// to the end of its last; the jobs and their completion steps run afterwards, outside the
// measurement.
//
//   arg 0: 200 OPENs of new master tickets
//   arg 1: 200 MODIFYs of one copied position

#include <atomic>
#include <future>
#include <thread>

#include <benchmark/benchmark.h>

#include "app_bench_support.h"

namespace {

using namespace copier::bench;

constexpr int FRAMES_PER_RUN = copier::engine::HUB_PUMP_MAX_FRAMES;

void BM_EngineRun(benchmark::State& state) {
    const bool modify = state.range(0) == 1;
    BenchApp app;
    app.accept_session_without_hub();
    auto& window = *app.window;
    auto& engine = window.engine();
    const long master = 1'000'000;
    if (modify) {
        engine.inject_frame(indexed_open(0));
        if (!app.settle([&] { return app.mapping_size() == 1; }, 10)) {
            state.SkipWithError("the position to modify was not opened");
            return;
        }
    }
    std::vector<double> runs;
    long index = 1;
    for (auto _ : state) {
        app.sim->clear_requests();
        if (!modify) engine.reset_mapping();
        // The engine held while the frames are queued, so that its next run takes them all,
        // with a marker of the run's end behind them.
        std::promise<void> release;
        std::promise<void> held;
        SteadyClock::time_point first, last;
        std::thread holder([&engine, &held, &first, released = release.get_future()]() mutable {
            engine.run_on_engine(
                [&] {
                    held.set_value();
                    released.wait();
                    first = SteadyClock::now();
                },
                std::chrono::seconds(60));
        });
        held.get_future().wait();
        const std::size_t waiting = engine.inbox_size();
        for (int i = 0; i < FRAMES_PER_RUN; ++i, ++index)
            engine.inject_frame(modify ? indexed_modify(index, master) : indexed_open(index));
        std::thread marker([&engine, &last] {
            engine.run_on_engine([&] { last = SteadyClock::now(); }, std::chrono::seconds(60));
        });
        while (engine.inbox_size() < waiting + FRAMES_PER_RUN + 1) std::this_thread::yield();
        release.set_value();
        holder.join();
        marker.join();

        const double run_ms = ms_between(first, last);
        runs.push_back(run_ms);
        state.SetIterationTime(run_ms / 1000.0);

        // Let the jobs run and their completion steps land before the next batch.
        const bool done = app.settle(
            [&] {
                return app.sim->requests().size() == FRAMES_PER_RUN &&
                       (modify || app.mapping_size() == FRAMES_PER_RUN);
            },
            30);
        if (!done) {
            state.SkipWithError("the jobs did not complete");
            return;
        }
        spin_for(50);  // the last completion steps
    }
    state.counters["median_ms"] = percentile(runs, 50);
    state.counters["max_ms"] = percentile(runs, 100);
    state.counters["per_frame_us"] = percentile(runs, 50) * 1000.0 / FRAMES_PER_RUN;
    state.counters["dialogs"] = app.dialogs->shown;
}
BENCHMARK(BM_EngineRun)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("modify")
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

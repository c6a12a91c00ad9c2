// Latency of a copied OPEN through the copy engine alone (no window, no Qt): from the moment a
// hub on a loopback port writes the frame to the moment the simulated terminal's order_send is
// called. The OPENs come one at a time at small random gaps, so each is measured on its own
// rather than behind a queue.
//
// Two runs: "quiet", with a front thread that takes the engine's view batches as soon as it is
// woken; and "front blocked", where that thread stops taking batches for `block_ms` at a time
// (100 ms free in between), as a window's thread inside a modal dialog or a slow paint would.
// The engine hands the front its batches without waiting for it, so both runs should show the
// same latency.
//
// It uses only the engine's public face (EngineOptions, initial_settings, start, update_settings,
// connect_mt5, connect_hub, view, close) and the simulated terminal, so that
// bench/latency-compare.sh can build this same file against an earlier revision. The last lines
// ("row ...") are for that script; the engine's log lines go to standard error.
//
//   engine_latency_bench [opens=2000] [min_gap_ms=1] [max_gap_ms=4] [block_ms=2000]

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "engine/app_paths.h"
#include "engine/copy_engine.h"
#include "engine/engine_view.h"
#include "mt5/sim_terminal.h"
#include "mt5/terminal_backend.h"

namespace {

using copier::bench::BenchHub;
using copier::bench::DataRoot;
using copier::bench::index_of_request;
using copier::bench::ms_between;
using copier::bench::percentile;
using copier::json::Json;
using Clock = copier::bench::SteadyClock;
namespace engine = copier::engine;

// Waits until `done` holds, polling; false when `timeout_s` passes first.
template <class Done>
bool wait_until(Done done, double timeout_s) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(timeout_s));
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An OPEN whose stop-loss tells which frame it is. No "ts": the engine stamps its arrival.
Json indexed_open(long index) {
    Json frame = copier::bench::indexed_open(index);
    frame.erase("ts");
    return frame;
}

// The front: a thread that takes the engine's view batches when woken, as a window's UI loop
// does. While `block_ms` is set it stops taking them for that long every block_ms + 100 ms, and
// keeps the intervals it was away.
class Front {
  public:
    explicit Front(engine::ViewOutbox& view) : view_(view) {
        view_.set_wake([this] {
            {
                std::lock_guard lock(mutex_);
                woken_ = true;
            }
            changed_.notify_one();
        });
        thread_ = std::thread([this] { run(); });
    }
    ~Front() { stop(); }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    // 0 ends the blocks.
    void block(int block_ms) {
        std::lock_guard lock(mutex_);
        block_ms_ = block_ms;
        next_block_ = Clock::now();
    }

    bool inside_block(Clock::time_point at) const {
        std::lock_guard lock(mutex_);
        for (const auto& [from, to] : blocked_)
            if (at >= from && at <= to) return true;
        return false;
    }
    std::size_t blocks() const {
        std::lock_guard lock(mutex_);
        return blocked_.size();
    }
    long batches() const { return batches_.load(); }
    long records() const { return records_.load(); }

  private:
    void run() {
        try {
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                if (block_ms_ > 0 && Clock::now() >= next_block_) {
                    // Open-ended until the block is over.
                    blocked_.push_back({Clock::now(), Clock::time_point::max()});
                    const int ms = block_ms_;
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    lock.lock();
                    blocked_.back().second = Clock::now();
                    next_block_ = Clock::now() + std::chrono::milliseconds(100);
                    continue;
                }
                const auto wake_by =
                    block_ms_ > 0 ? next_block_ : Clock::now() + std::chrono::seconds(1);
                changed_.wait_until(lock, wake_by, [this] { return woken_ || stopping_; });
                if (!woken_) continue;
                woken_ = false;
                lock.unlock();
                const engine::ViewBatch batch = view_.take();
                batches_.fetch_add(1);
                records_.fetch_add(static_cast<long>(batch.signals.size()));
                for (const engine::Notice& notice : batch.notices)
                    std::fprintf(stderr, "notice: %s: %s\n", notice.title.c_str(),
                                 notice.text.c_str());
                lock.lock();
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "front thread: %s\n", e.what());
        }
    }

    engine::ViewOutbox& view_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    bool stopping_ = false;
    int block_ms_ = 0;
    Clock::time_point next_block_{};
    std::vector<std::pair<Clock::time_point, Clock::time_point>> blocked_;
    std::atomic<long> batches_{0};
    std::atomic<long> records_{0};
    std::thread thread_;
};

struct Run {
    std::vector<double> all;      // hub write -> order_send, ms
    std::vector<double> blocked;  // of those, the frames written while the front was away
    long orders = 0;
};

// OPENs [first, first + count) at random gaps; waits until each reached order_send.
bool run_opens(BenchHub& hub, copier::mt5::SimTerminal& sim, Front& front, long first, long count,
               int min_gap, int max_gap, Run& out) {
    std::vector<Clock::time_point> written(count), received(count);
    std::atomic<long> orders{0};
    sim.set_order_send_hook([&](const Json& request) {
        const auto at = Clock::now();
        const long i = index_of_request(request) - first;
        if (i >= 0 && i < count) received[i] = at;
        orders.fetch_add(1, std::memory_order_release);
    });
    std::mt19937 rng(20240131 + static_cast<unsigned>(first));
    std::uniform_int_distribution<int> gap(min_gap, max_gap);
    for (long i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
        written[i] = hub.send(indexed_open(first + i));
    }
    const bool done =
        wait_until([&] { return orders.load(std::memory_order_acquire) >= count; }, 60);
    sim.set_order_send_hook(nullptr);
    out.orders = orders.load();
    if (!done) return false;
    for (long i = 0; i < count; ++i) {
        const double ms = ms_between(written[i], received[i]);
        out.all.push_back(ms);
        if (front.inside_block(written[i])) out.blocked.push_back(ms);
    }
    return true;
}

void print_row(const char* name, const std::vector<double>& ms) {
    std::printf("  %-40s median %8.3f ms   p99 %8.3f ms   max %8.3f ms   (n=%zu)\n", name,
                percentile(ms, 50), percentile(ms, 99), percentile(ms, 100), ms.size());
}

// One machine-readable line per condition, for bench/latency-compare.sh.
void print_machine_row(const char* condition, const std::vector<double>& ms) {
    std::printf("row %s %.4f %.4f %.4f %zu\n", condition, percentile(ms, 50), percentile(ms, 99),
                percentile(ms, 100), ms.size());
}

int run(long opens, int min_gap, int max_gap, int block_ms) {
    DataRoot root;
    auto sim = std::make_shared<copier::mt5::SimTerminal>();
    copier::mt5::set_terminal_library(sim);
    BenchHub hub;

    engine::EngineOptions options;
    options.paths = engine::resolve_app_paths();
    // Nothing from this process's environment; log lines at INFO, a line per trade event as in
    // use.
    options.env = [](std::string_view name) -> std::optional<std::string> {
        if (name == "SLAVE_LOG_LEVEL") return std::string("INFO");
        return std::nullopt;
    };
    auto engine = std::make_unique<engine::CopyEngine>(std::move(options));
    Front front(engine->view());
    // The hub's address and key as the window's fields would hand them over.
    engine::Settings settings = engine->initial_settings();
    settings.hub_host = "127.0.0.1";
    settings.hub_port = std::to_string(hub.port());
    settings.hub_account_key = "bench-key";
    engine->start();
    engine->update_settings(settings);
    engine->connect_mt5();
    if (!wait_until([&] { return engine->view().state().connected_mt5; }, 10))
        throw std::runtime_error("Connect MT5 did not complete");
    engine->connect_hub();
    hub.accept_client();
    hub.answer_hello();

    // Warm-up: the session's first frames, the first order, the first mapping save.
    Run warm;
    if (!run_opens(hub, *sim, front, 0, 50, min_gap, max_gap, warm))
        throw std::runtime_error("the warm-up OPENs did not all reach the terminal");

    Run quiet;
    const bool quiet_done = run_opens(hub, *sim, front, 100, opens, min_gap, max_gap, quiet);
    Run blocked;
    bool blocked_done = true;
    if (quiet_done && block_ms > 0) {
        front.block(block_ms);
        blocked_done = run_opens(hub, *sim, front, 100 + opens, opens, min_gap, max_gap, blocked);
        front.block(0);
    }
    const engine::EngineState state = engine->view().state();
    const auto closed = engine->close(std::chrono::milliseconds(2000));
    front.stop();
    engine.reset();
    copier::mt5::reset_terminal_backend();

    if (!quiet_done || !blocked_done) {
        std::printf("incomplete: %ld and %ld of %ld orders\n", quiet.orders, blocked.orders, opens);
        return 1;
    }
    std::printf(
        "OPEN latency, hub write -> order_send, engine alone, %ld OPENs a run, gaps "
        "%d..%d ms\n",
        opens, min_gap, max_gap);
    print_row("quiet", quiet.all);
    if (block_ms > 0) {
        char name[64];
        std::snprintf(name, sizeof name, "front blocked %d ms at a time (%zu blocks)", block_ms,
                      front.blocks());
        print_row(name, blocked.all);
        print_row("  of those, written while it was away", blocked.blocked);
    }
    std::printf(
        "  copied %zu, failed %zu, skipped %zu; front took %ld batches, %ld records;"
        " close dropped %zu frames, %zu jobs\n",
        state.signals_copied, state.signals_failed, state.signals_skipped, front.batches(),
        front.records(), closed.frames_dropped, closed.jobs_dropped);
    print_machine_row("quiet", quiet.all);
    if (block_ms > 0) {
        print_machine_row("front_blocked", blocked.all);
        print_machine_row("front_blocked_inside", blocked.blocked);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long opens = argc > 1 ? std::atol(argv[1]) : 2000;
    const int min_gap = argc > 2 ? std::atoi(argv[2]) : 1;
    const int max_gap = argc > 3 ? std::atoi(argv[3]) : 4;
    const int block_ms = argc > 4 ? std::atoi(argv[4]) : 2000;
    try {
        return run(opens, min_gap, max_gap, block_ms);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine_latency_bench: %s\n", e.what());
        return 1;
    }
}

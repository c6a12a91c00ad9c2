// Latency of one copied OPEN through the assembled application: from the moment a hub on a
// loopback port writes the frame to the moment the simulated terminal receives its order_send.
// The frames come at irregular gaps, one at a time. The copy engine takes them on its own thread,
// so the UI thread is not on that path: the run is made twice, the second time with the UI thread
// blocked for 2 s at a time (a timer on it that sleeps, as a modal dialog or a slow paint would),
// and the latency must stay the same.
// Beside it: from the write to the frame's live line in the window (the view's delay, blocks
// included); from the job's order_send to its pair in the state the window shows and in
// mapping.json on disk; the longest dispatch of the UI thread; and the CPU the process uses idle
// with the hub connected.
//
//   app_latency_bench [events=1000] [min_gap_ms=1] [max_gap_ms=59] [idle_s=10] [ui_block_ms=2000]
//   (ui_block_ms=0 leaves out the run with the UI thread blocked)
// A first run keeps the copies out of the history store, so that its latency can be compared
// with the others' in the same process.

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <QAbstractItemModel>

#include "app/history_ui.h"
#include "app_bench_support.h"
#include "history/history_sink.h"

namespace {

using namespace copier::bench;

constexpr long FIRST_MASTER = 1'000'000;

// The frame indices of the pairs a mapping.json text holds, in file order.
std::vector<long> indices_in_file(const std::string& text) {
    std::vector<long> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto quote = line.find('"');
        if (quote == std::string::npos) continue;
        out.push_back(std::atol(line.c_str() + quote + 1) - FIRST_MASTER);
    }
    return out;
}

struct Times {
    std::vector<SteadyClock::time_point> written, shown_line, received, shown_pair, on_disk;
    explicit Times(long n) : written(n), shown_line(n), received(n), shown_pair(n), on_disk(n) {}
};

struct RunResult {
    std::vector<double> total, to_line, to_shown_pair, to_disk, dispatches, dispatch_cpu;
    // Of `total`, the frames written while the UI thread was blocked.
    std::vector<double> total_blocked;
    long orders = 0;
};

// Frames [first, first + events) at random gaps; `blocker` (may be null) blocks the UI thread
// meanwhile.
bool run_events(BenchApp& app, BenchHub& hub, long first, long events, int min_gap, int max_gap,
                UiBlocker* blocker, RunResult& out) {
    auto& window = *app.window;
    const std::filesystem::path mapping_path = window.paths().mapping_path;
    Times t(events);
    auto slot = [&](long index) { return index - first; };
    auto ours = [&](long index) { return index >= first && index < first + events; };

    std::atomic<long> orders{0};
    app.sim->set_order_send_hook([&](const copier::json::Json& request) {
        const auto at = SteadyClock::now();
        const long i = index_of_request(request);
        if (ours(i)) t.received[slot(i)] = at;
        orders.fetch_add(1, std::memory_order_release);
    });
    const QMetaObject::Connection lines = QObject::connect(
        window.ui().live_list->model(), &QAbstractItemModel::rowsInserted, &window,
        [&](const QModelIndex&, int from, int last) {
            const auto at = SteadyClock::now();
            for (int row = from; row <= last; ++row) {
                const std::string line =
                    window.ui().live_list->model()->index(row, 0).data().toString().toStdString();
                const auto pos = line.find("OPEN ticket=");
                if (pos == std::string::npos) continue;
                const long i = std::atol(line.c_str() + pos + 12) - FIRST_MASTER;
                if (ours(i)) t.shown_line[slot(i)] = at;
            }
        });

    TimedApplication& qa = qt_app();
    // Pairs are stored in frame order (one worker, completions in order): the n-th new pair in
    // the state the window took is frame first + n.
    const std::size_t pairs_before = app.mapping_size();
    std::size_t seen_pairs = 0;
    qa.after_dispatch = [&] {
        const std::size_t now = app.mapping_size() - pairs_before;
        if (now <= seen_pairs) return;
        const auto at = SteadyClock::now();
        for (; seen_pairs < now && seen_pairs < static_cast<std::size_t>(events); ++seen_pairs)
            t.shown_pair[seen_pairs] = at;
    };
    // mapping.json as a reader sees it, read every millisecond.
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        std::vector<bool> seen(events, false);
        while (watching.load()) {
            std::ifstream in(mapping_path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const auto at = SteadyClock::now();
            for (long i : indices_in_file(text.str())) {
                if (ours(i) && !seen[slot(i)]) {
                    seen[slot(i)] = true;
                    t.on_disk[slot(i)] = at;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    qa.dispatches.clear();
    qa.recording = true;
    if (blocker) blocker->start();
    std::thread writer([&] {
        std::mt19937 rng(20240131 + static_cast<unsigned>(first));
        std::uniform_int_distribution<int> gap(min_gap, max_gap);
        for (long i = 0; i < events; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
            t.written[i] = hub.send(indexed_open(first + i));
        }
    });
    const bool done = spin_until(
        [&] {
            return orders.load(std::memory_order_acquire) >= events &&
                   app.mapping_size() - pairs_before == static_cast<std::size_t>(events);
        },
        events * 0.2 + 60);
    writer.join();
    if (blocker) blocker->stop();
    spin_for(300);  // the last save reaches the disk
    qa.recording = false;
    qa.after_dispatch = nullptr;
    watching = false;
    watcher.join();
    QObject::disconnect(lines);
    app.sim->set_order_send_hook(nullptr);
    out.orders = orders.load();
    if (!done) return false;

    for (long i = 0; i < events; ++i) {
        const double total = ms_between(t.written[i], t.received[i]);
        out.total.push_back(total);
        if (blocker && blocker->inside(t.written[i])) out.total_blocked.push_back(total);
        if (t.shown_line[i] != SteadyClock::time_point{})
            out.to_line.push_back(ms_between(t.written[i], t.shown_line[i]));
        out.to_shown_pair.push_back(ms_between(t.received[i], t.shown_pair[i]));
        if (t.on_disk[i] != SteadyClock::time_point{})
            out.to_disk.push_back(ms_between(t.received[i], t.on_disk[i]));
    }
    for (const auto& d : qa.dispatches) {
        out.dispatches.push_back(d.ms);
        out.dispatch_cpu.push_back(d.cpu_ms);
    }
    return true;
}

void print_run(const char* title, const RunResult& r) {
    std::printf("%s\n", title);
    print_distribution("hub write -> order_send", r.total);
    if (!r.total_blocked.empty())
        print_distribution("  of frames written while blocked", r.total_blocked);
    print_distribution("hub write -> live line shown", r.to_line);
    print_distribution("order_send -> pair shown", r.to_shown_pair);
    print_distribution("order_send -> pair in mapping.json", r.to_disk);
    print_distribution("UI dispatches", r.dispatches);
}

}  // namespace

int main(int argc, char** argv) {
    const long events = argc > 1 ? std::atol(argv[1]) : 1000;
    const int min_gap = argc > 2 ? std::atoi(argv[2]) : 1;
    const int max_gap = argc > 3 ? std::atoi(argv[3]) : 59;
    const int idle_s = argc > 4 ? std::atoi(argv[4]) : 10;
    const int ui_block_ms = argc > 5 ? std::atoi(argv[5]) : 2000;

    BenchApp app;
    BenchHub hub;
    connect_app(hub, app);

    // The same run without the history store keeping the copies, for comparison.
    copier::history::HistorySink& history = app.window->history_ui()->sink();
    history.set_enabled(false);
    RunResult no_history;
    if (!run_events(app, hub, 2 * events, events, min_gap, max_gap, nullptr, no_history)) {
        std::printf("incomplete without the history: %ld of %ld orders\n", no_history.orders,
                    events);
        return 1;
    }
    history.set_enabled(true);
    RunResult free_ui;
    if (!run_events(app, hub, 0, events, min_gap, max_gap, nullptr, free_ui)) {
        std::printf("incomplete: %ld of %ld orders\n", free_ui.orders, events);
        return 1;
    }
    RunResult blocked_ui;
    std::vector<std::pair<SteadyClock::time_point, SteadyClock::time_point>> blocks;
    if (ui_block_ms > 0) {
        UiBlocker blocker(ui_block_ms, 100);
        if (!run_events(app, hub, events, events, min_gap, max_gap, &blocker, blocked_ui)) {
            std::printf("incomplete with the UI thread blocked: %ld of %ld orders\n",
                        blocked_ui.orders, events);
            return 1;
        }
        blocks = blocker.blocked;
    }

    // Idle: the hub connected (PING every 5 s, heartbeats every 10 s), nothing to copy.
    const double cpu_before = cpu_ms();
    const auto idle_from = SteadyClock::now();
    spin_for(idle_s * 1000.0);
    const double idle_share =
        100.0 * (cpu_ms() - cpu_before) / ms_between(idle_from, SteadyClock::now());

    std::printf("OPEN latency, hub write -> order_send, %ld events a run, gaps %d..%d ms\n", events,
                min_gap, max_gap);
    print_run("UI thread free:", free_ui);
    if (ui_block_ms > 0) {
        char title[96];
        std::snprintf(title, sizeof title,
                      "UI thread blocked %d ms at a time (%zu blocks):", ui_block_ms,
                      blocks.size());
        print_run(title, blocked_ui);
    }
    std::printf("  orders %ld, mapping entries %zu, dialogs %d, peak RSS %.1f MiB\n",
                free_ui.orders + blocked_ui.orders, app.mapping_size(), app.dialogs->shown,
                peak_rss_mib());
    print_run("History store off:", no_history);
    std::printf("rows:\n");
    std::printf("  hub write -> order_send, median / p99              %8.3f / %8.3f ms\n",
                percentile(free_ui.total, 50), percentile(free_ui.total, 99));
    std::printf("  same, history store off, median / p99            %8.3f / %8.3f ms\n",
                percentile(no_history.total, 50), percentile(no_history.total, 99));
    if (ui_block_ms > 0) {
        std::printf("  same, UI thread blocked %d ms, median / p99      %8.3f / %8.3f ms\n",
                    ui_block_ms, percentile(blocked_ui.total, 50),
                    percentile(blocked_ui.total, 99));
        std::printf("    of frames written inside a block, median / p99   %8.3f / %8.3f ms\n",
                    percentile(blocked_ui.total_blocked, 50),
                    percentile(blocked_ui.total_blocked, 99));
    }
    std::printf("  hub write -> live line shown, median / p99         %8.3f / %8.3f ms\n",
                percentile(free_ui.to_line, 50), percentile(free_ui.to_line, 99));
    std::printf("  job done -> pair shown, median / max               %8.3f / %8.3f ms\n",
                percentile(free_ui.to_shown_pair, 50), percentile(free_ui.to_shown_pair, 100));
    std::printf("  job done -> pair on disk, median / p99 / max       %8.3f / %8.3f / %8.3f ms\n",
                percentile(free_ui.to_disk, 50), percentile(free_ui.to_disk, 99),
                percentile(free_ui.to_disk, 100));
    std::printf("  longest UI stall with isolated OPENs               %8.3f ms (CPU %.3f ms)\n",
                percentile(free_ui.dispatches, 100), percentile(free_ui.dispatch_cpu, 100));
    std::printf("  idle with the hub connected (%d s)                 %8.2f %% of one core\n",
                idle_s, idle_share);
    return 0;
}

// Latency of one copied OPEN through the assembled application: from the moment a hub on a
// loopback port writes the frame to the moment the simulated terminal receives its order_send.
// The frames come at irregular gaps, one at a time, and each latency is split in two at the
// moment the hub pump takes the frame (its live-list line is added; where a run adds its lines
// when it ends, the wait includes the run and "beyond" can come out below zero):
//   wait for the pump   hub write -> TCP -> receive thread -> inbound queue -> pump run
//   beyond the pump     gates, handler, job submission, worker, adapter, order_send
// Then the way back: from the job's order_send to its completion step on the UI thread ("open
// ok" logged, the pair stored) and to the pair's arrival in mapping.json on disk; the longest
// dispatch of the UI thread meanwhile; and the CPU the process uses idle with the hub connected.
//
//   app_latency_bench [events=1000] [min_gap_ms=1] [max_gap_ms=59] [idle_s=10]

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <QAbstractItemModel>

#include "app_bench_support.h"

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

}  // namespace

int main(int argc, char** argv) {
    const long events = argc > 1 ? std::atol(argv[1]) : 1000;
    const int min_gap = argc > 2 ? std::atoi(argv[2]) : 1;
    const int max_gap = argc > 3 ? std::atoi(argv[3]) : 59;
    const int idle_s = argc > 4 ? std::atoi(argv[4]) : 10;

    BenchApp app;
    BenchHub hub;
    hub.connect(app);
    auto& window = *app.window;
    const std::filesystem::path mapping_path = window.paths().mapping_path;

    std::vector<SteadyClock::time_point> written(events), taken(events), received(events),
        stored(events), on_disk(events);
    std::atomic<long> orders{0};
    app.sim->set_order_send_hook([&](const copier::json::Json& request) {
        const auto at = SteadyClock::now();
        const long i = index_of_request(request);
        if (i >= 0 && i < events) received[i] = at;
        orders.fetch_add(1, std::memory_order_release);
    });
    QObject::connect(window.ui().live_list->model(), &QAbstractItemModel::rowsInserted, &window,
                     [&](const QModelIndex&, int first, int last) {
                         const auto at = SteadyClock::now();
                         for (int row = first; row <= last; ++row) {
                             const std::string line =
                                 window.ui().live_list->item(row)->text().toStdString();
                             const auto pos = line.find("OPEN ticket=");
                             if (pos == std::string::npos) continue;
                             const long i = std::atol(line.c_str() + pos + 12) - FIRST_MASTER;
                             if (i >= 0 && i < events) taken[i] = at;
                         }
                     });

    TimedApplication& qa = qt_app();
    // The completion step logs "open ok" and stores the pair in the same dispatch: the end of
    // that dispatch is when both are done.
    std::size_t seen_pairs = 0;
    qa.after_dispatch = [&] {
        const auto& entries = window.mapping().entries();
        if (entries.size() <= seen_pairs) return;
        const auto at = SteadyClock::now();
        for (; seen_pairs < entries.size(); ++seen_pairs) {
            const long i = std::atol(entries[seen_pairs].first.c_str()) - FIRST_MASTER;
            if (i >= 0 && i < events) stored[i] = at;
        }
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
                if (i >= 0 && i < events && !seen[i]) {
                    seen[i] = true;
                    on_disk[i] = at;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    qa.dispatches.clear();
    qa.recording = true;
    std::thread writer([&] {
        std::mt19937 rng(20240131);
        std::uniform_int_distribution<int> gap(min_gap, max_gap);
        for (long i = 0; i < events; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
            written[i] = hub.send(indexed_open(i));
        }
    });
    const bool done = spin_until(
        [&] {
            return orders.load(std::memory_order_acquire) >= events &&
                   window.mapping().size() == static_cast<std::size_t>(events);
        },
        events * 0.2 + 60);
    writer.join();
    spin_for(300);  // the last save reaches the disk
    qa.recording = false;
    qa.after_dispatch = nullptr;
    watching = false;
    watcher.join();
    if (!done) {
        std::printf("incomplete: %ld of %ld orders\n", orders.load(), events);
        return 1;
    }

    std::vector<double> total, wait, beyond, to_stored, to_disk;
    for (long i = 0; i < events; ++i) {
        total.push_back(ms_between(written[i], received[i]));
        wait.push_back(ms_between(written[i], taken[i]));
        beyond.push_back(ms_between(taken[i], received[i]));
        to_stored.push_back(ms_between(received[i], stored[i]));
        if (on_disk[i] != SteadyClock::time_point{})
            to_disk.push_back(ms_between(received[i], on_disk[i]));
    }
    std::vector<double> all, all_cpu, runs, others;
    for (const auto& d : qa.dispatches) {
        all.push_back(d.ms);
        all_cpu.push_back(d.cpu_ms);
        (d.frames > 0 ? runs : others).push_back(d.ms);
    }

    // Idle: the hub connected (PING every 5 s, heartbeats every 10 s), nothing to copy.
    const double cpu_before = cpu_ms();
    const auto idle_from = SteadyClock::now();
    spin_for(idle_s * 1000.0);
    const double idle_share =
        100.0 * (cpu_ms() - cpu_before) / ms_between(idle_from, SteadyClock::now());

    std::printf("OPEN latency, hub write -> order_send, %ld events, gaps %d..%d ms:\n", events,
                min_gap, max_gap);
    print_distribution("total", total);
    print_distribution("wait for the pump", wait);
    print_distribution("beyond the pump", beyond);
    print_distribution("order_send -> open ok + pair stored", to_stored);
    print_distribution("order_send -> pair in mapping.json", to_disk);
    print_distribution("UI dispatch: pump runs", runs);
    print_distribution("UI dispatch: everything else", others);
    std::printf("  orders %ld, mapping entries %zu, dialogs %d, peak RSS %.1f MiB\n", orders.load(),
                window.mapping().size(), app.dialogs->shown, peak_rss_mib());
    std::printf("rows:\n");
    std::printf("  hub write -> order_send, median / p99              %8.3f / %8.3f ms\n",
                percentile(total, 50), percentile(total, 99));
    std::printf("  of which waiting for the pump, median / p99        %8.3f / %8.3f ms\n",
                percentile(wait, 50), percentile(wait, 99));
    std::printf("  job done -> open ok + mapping stored, median / max  %8.3f / %8.3f ms\n",
                percentile(to_stored, 50), percentile(to_stored, 100));
    std::printf("  job done -> pair on disk, median / p99 / max       %8.3f / %8.3f / %8.3f ms\n",
                percentile(to_disk, 50), percentile(to_disk, 99), percentile(to_disk, 100));
    std::printf("  longest UI stall with isolated OPENs               %8.3f ms (CPU %.3f ms)\n",
                percentile(all, 100), percentile(all_cpu, 100));
    std::printf("  idle with the hub connected (%d s)                 %8.2f %% of one core\n",
                idle_s, idle_share);
    return 0;
}

// Latency of one copied OPEN through the assembled application: from the moment a hub on a
// loopback port writes the frame to the moment the simulated terminal receives its order_send.
// The frames come at irregular gaps, and each latency is split in two at the moment the hub
// pump tick takes the frame (its live-list line is added):
//   wait for the tick   hub write -> TCP -> receive thread -> inbound queue -> next 60 ms tick
//   beyond the tick     gates, handler, job submission, worker, adapter, order_send
//
//   app_latency_bench [events=1000] [min_gap_ms=1] [max_gap_ms=59]

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include <QAbstractItemModel>

#include "app_bench_support.h"

int main(int argc, char** argv) {
    using namespace copier::bench;
    const long events = argc > 1 ? std::atol(argv[1]) : 1000;
    const int min_gap = argc > 2 ? std::atoi(argv[2]) : 1;
    const int max_gap = argc > 3 ? std::atoi(argv[3]) : 59;

    BenchApp app;
    BenchHub hub;
    hub.connect(app);
    auto& window = *app.window;

    std::vector<SteadyClock::time_point> written(events), taken(events), received(events);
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
                             const long i = std::atol(line.c_str() + pos + 12) - 1'000'000;
                             if (i >= 0 && i < events) taken[i] = at;
                         }
                     });

    TimedApplication& qa = qt_app();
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
    qa.recording = false;
    if (!done) {
        std::printf("incomplete: %ld of %ld orders\n", orders.load(), events);
        return 1;
    }

    std::vector<double> total, wait, beyond;
    long late = 0;
    for (long i = 0; i < events; ++i) {
        total.push_back(ms_between(written[i], received[i]));
        wait.push_back(ms_between(written[i], taken[i]));
        beyond.push_back(ms_between(taken[i], received[i]));
        if (wait.back() > copier::app::HUB_PUMP_EVERY_MS) ++late;
    }
    std::printf("OPEN latency, hub write -> order_send, %ld events, gaps %d..%d ms:\n", events,
                min_gap, max_gap);
    print_distribution("total", total);
    print_distribution("wait for the pump tick", wait);
    print_distribution("beyond the tick", beyond);
    std::printf("  frames waiting longer than one tick period (60 ms): %ld\n", late);
    // What else the UI thread did meanwhile: a long dispatch delays the next tick.
    std::vector<double> ticks, others;
    for (const auto& d : qa.dispatches) (d.frames > 0 ? ticks : others).push_back(d.ms);
    print_distribution("UI dispatch: pump ticks", ticks);
    print_distribution("UI dispatch: everything else", others);
    std::printf("  orders %ld, mapping entries %zu, dialogs %d, peak RSS %.1f MiB\n", orders.load(),
                window.mapping().size(), app.dialogs->shown, peak_rss_mib());
    return 0;
}

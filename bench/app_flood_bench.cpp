// A flooding hub through the assembled application: a hub on a loopback port writes N PING
// frames as fast as the socket takes them, then one OPEN. Reports the peak RSS of the process,
// the longest time the UI thread stayed in one dispatch while the flood went on (what a click or
// a repaint would wait at most), how many items the engine's inbox held at most, and the time
// until the OPEN reached the terminal.
//
//   app_flood_bench [frames=1000000]

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app_bench_support.h"

using namespace copier::bench;

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    constexpr long kChunk = 10'000;  // frames per write; the flood is never held whole in memory

    BenchApp app;
    BenchHub hub;
    connect_app(hub, app);
    auto& window = *app.window;
    TimedApplication& qa = qt_app();

    std::atomic<long> orders{0};
    app.sim->set_order_send_hook([&](const Json&) { orders.fetch_add(1); });

    std::string chunk;
    for (long i = 0; i < std::min(frames, kChunk); ++i)
        chunk += copier::transport::encode_frame(Json{{"version", 2}, {"event", "PING"}});
    const double rss_before = peak_rss_mib();

    qa.dispatches.clear();
    qa.recording = true;
    std::size_t most_queued = 0;
    const auto start = SteadyClock::now();
    std::atomic<bool> written{false};
    SteadyClock::time_point written_at;
    std::thread writer([&] {
        try {
            for (long sent = 0; sent < frames; sent += kChunk) {
                if (frames - sent >= kChunk) {
                    hub.send_all(chunk);
                } else {
                    hub.send_all(chunk.substr(0, chunk.size() / kChunk * (frames - sent)));
                }
            }
            hub.send(indexed_open(0));
            written_at = SteadyClock::now();
            written = true;
        } catch (...) {
        }
    });
    const bool done = spin_until(
        [&] {
            most_queued = std::max(most_queued, window.engine().inbox_size());
            return orders.load() >= 1 && window.engine().worker().queued() == 0;
        },
        3600);
    const auto copied_at = SteadyClock::now();
    qa.recording = false;
    writer.join();
    if (!done || !written) {
        std::printf("incomplete: the OPEN after the flood was not copied\n");
        return 1;
    }

    std::vector<double> all;
    for (const auto& d : qa.dispatches) all.push_back(d.ms);
    std::printf("flood of %ld PING frames, then one OPEN:\n", frames);
    std::printf("  OPEN copied %.0f ms after the flood began (%.0f frames/s through the engine)\n",
                ms_between(start, copied_at),
                frames / std::max(ms_between(start, copied_at) / 1000.0, 1e-9));
    std::printf("  hub's last write done %.0f ms after the flood began\n",
                ms_between(start, written_at));
    std::printf("  most items in the engine's inbox: %zu\n", most_queued);
    std::printf("  UI dispatches %zu: longest %.3f ms, p99 %.3f ms\n", all.size(),
                percentile(all, 100), percentile(all, 99));
    std::printf("  peak RSS %.1f MiB (%.1f MiB before the flood), dialogs %d\n", peak_rss_mib(),
                rss_before, app.dialogs->shown);
    return 0;
}

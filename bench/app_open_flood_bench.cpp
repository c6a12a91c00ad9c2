// A hub that sends OPENs far faster than the terminal takes orders: N OPEN frames written as
// fast as the socket takes them, against a terminal that needs `order_ms` per order. Reports,
// after `watch_s` seconds, how many frames the hub managed to write (held back by TCP once the
// engine stops taking frames), how many OPENs wait for the terminal, how many orders went out,
// and the peak RSS of the process; then how many trade events the close dropped.
//
//   app_open_flood_bench [opens=100000] [order_ms=20] [watch_s=10]

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app_bench_support.h"

using namespace copier::bench;

int main(int argc, char** argv) {
    const long opens = argc > 1 ? std::atol(argv[1]) : 100'000;
    const int order_ms = argc > 2 ? std::atoi(argv[2]) : 20;
    const double watch_s = argc > 3 ? std::atof(argv[3]) : 10.0;
    constexpr long kChunk = 1'000;  // frames per write

    BenchApp app;
    BenchHub hub;
    connect_app(hub, app);
    auto& window = *app.window;

    std::atomic<long> orders{0};
    app.sim->set_order_send_hook([&](const Json&) {
        orders.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(order_ms));
    });
    const double rss_before = peak_rss_mib();

    std::atomic<long> written{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        try {
            for (long sent = 0; sent < opens && !stop.load(); sent += kChunk) {
                std::string chunk;
                for (long i = sent; i < std::min(opens, sent + kChunk); ++i)
                    chunk += copier::transport::encode_frame(indexed_open(i));
                hub.send_all(chunk);
                written.store(std::min(opens, sent + kChunk));
            }
        } catch (...) {
            // The close cut the connection while a write was held back.
        }
    });
    std::size_t most_waiting = 0;
    std::size_t most_inbox = 0;
    const auto start = SteadyClock::now();
    spin_until(
        [&] {
            most_waiting = std::max(most_waiting, window.engine().worker().queued_opens());
            most_inbox = std::max(most_inbox, window.engine().inbox_size());
            return ms_between(start, SteadyClock::now()) >= watch_s * 1000.0;
        },
        watch_s + 5);
    const long written_then = written.load();
    const long orders_then = orders.load();
    const double peak = peak_rss_mib();

    stop = true;
    const auto closed = window.engine().close(std::chrono::milliseconds(2000));
    hub.cut();
    writer.join();

    std::printf("%ld OPENs at a terminal taking %d ms an order, watched %.0f s:\n", opens, order_ms,
                watch_s);
    std::printf("  frames written by the hub: %ld (held back: %s)\n", written_then,
                written_then < opens ? "yes" : "no");
    std::printf(
        "  orders sent: %ld; most OPENs waiting for the terminal: %zu; most inbox items: "
        "%zu\n",
        orders_then, most_waiting, most_inbox);
    std::printf("  peak RSS %.1f MiB (%.1f MiB before the flood)\n", peak, rss_before);
    std::printf("  at close: %zu frames and %zu terminal jobs dropped\n", closed.frames_dropped,
                closed.jobs_dropped);
    return 0;
}

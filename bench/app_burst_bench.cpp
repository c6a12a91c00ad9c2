// A burst through the assembled application: a hub on a loopback port writes N trade frames at
// once. The copy engine takes them on its own thread (at most 200 a run); the window takes its
// batches. Reports whether all were copied, in order; how many batches the window took; how long
// the UI thread stayed busy without returning to its event loop (the longest single dispatch,
// and the longest delay of probe events posted to it every 2 ms from another thread, which is
// what a click or a repaint would wait); the time to drain; and the peak RSS of the process.
//
//   app_burst_bench [frames=10000] [open|modify]
//     open:   N OPENs of new master tickets (the mapping grows to N entries, saved as it goes)
//     modify: N MODIFYs of one copied position

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <QEvent>
#include <QObject>

#include "app_bench_support.h"

namespace {

using namespace copier::bench;

const QEvent::Type PROBE_EVENT = static_cast<QEvent::Type>(QEvent::registerEventType());

struct ProbeEvent : QEvent {
    explicit ProbeEvent(SteadyClock::time_point at) : QEvent(PROBE_EVENT), posted(at) {}
    SteadyClock::time_point posted;
};

// Receives the probes on the UI thread and keeps their delays.
class Probe : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() != PROBE_EVENT) return QObject::event(e);
        delays.push_back(ms_between(static_cast<ProbeEvent*>(e)->posted, SteadyClock::now()));
        return true;
    }
    std::vector<double> delays;
};

}  // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 10000;
    const bool modify = argc > 2 && std::strcmp(argv[2], "modify") == 0;

    BenchApp app;
    BenchHub hub;
    hub.connect(app);
    auto& window = *app.window;
    TimedApplication& qa = qt_app();
    const long master = 999'999;
    if (modify) {
        Json first = indexed_open(-1);  // master ticket 999999
        hub.send(first);
        if (!app.settle([&] { return app.mapping_size() == 1; }, 10)) return 1;
        spin_for(200);
        app.sim->clear_requests();
    }

    std::mutex order_m;
    std::vector<long> order;
    order.reserve(frames);
    std::atomic<long> orders{0};
    SteadyClock::time_point last_order;
    app.sim->set_order_send_hook([&](const Json& request) {
        std::lock_guard g(order_m);
        order.push_back(index_of_request(request));
        last_order = SteadyClock::now();
        orders.fetch_add(1, std::memory_order_release);
    });

    std::string burst;
    for (long i = 0; i < frames; ++i)
        burst +=
            copier::transport::encode_frame(modify ? indexed_modify(i, master) : indexed_open(i));

    Probe probe;
    std::atomic<bool> probing{true};
    std::thread prober([&] {
        while (probing.load()) {
            QCoreApplication::postEvent(&probe, new ProbeEvent(SteadyClock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    qa.dispatches.clear();
    const std::uint64_t batches_before = window.batches_shown();
    qa.recording = true;
    const auto start = SteadyClock::now();
    std::thread writer([&] { hub.send_all(burst); });
    const bool done = spin_until(
        [&] {
            return orders.load(std::memory_order_acquire) >= frames &&
                   window.engine().worker().queued() == 0 &&
                   (modify || app.mapping_size() == static_cast<std::size_t>(frames));
        },
        1800);
    const auto drained = SteadyClock::now();
    // The last completion steps and saves.
    spin_for(200);
    qa.recording = false;
    probing = false;
    prober.join();
    writer.join();
    if (!done) {
        std::printf("incomplete: %ld of %ld orders\n", orders.load(), frames);
        return 1;
    }

    // The dispatches that showed live lines: the window taking a batch of the engine's.
    long showing = 0, most = 0;
    double last_line_ms = 0, longest_showing = 0, longest_other = 0;
    std::vector<double> all, all_cpu;
    for (const auto& d : qa.dispatches) {
        all.push_back(d.ms);
        all_cpu.push_back(d.cpu_ms);
        if (d.lines > 0) {
            ++showing;
            most = std::max(most, d.lines);
            longest_showing = std::max(longest_showing, d.ms);
            last_line_ms = ms_between(start, d.start);
        } else {
            longest_other = std::max(longest_other, d.ms);
        }
    }
    std::lock_guard hold(order_m);
    bool in_order = static_cast<long>(order.size()) == frames;
    for (long i = 0; in_order && i < frames; ++i) in_order = order[i] == i;

    std::printf("burst of %ld %s frames written at once:\n", frames, modify ? "MODIFY" : "OPEN");
    std::printf("  batches taken by the window %llu, %ld of them with live lines (at most %ld)\n",
                static_cast<unsigned long long>(window.batches_shown() - batches_before), showing,
                most);
    std::printf("  order_send requests %ld, in frame order: %s\n", orders.load(),
                in_order ? "yes" : "NO");
    std::printf(
        "  last live line shown %.0f ms after the write began; last order_send %.0f ms; "
        "drained %.0f ms\n",
        last_line_ms, ms_between(start, last_order), ms_between(start, drained));
    std::printf(
        "  UI dispatches %zu: longest showing lines %.3f ms, longest other %.3f ms, "
        "p99 %.3f ms\n",
        all.size(), longest_showing, longest_other, percentile(all, 99));
    print_distribution("probe delay (UI responsiveness)", probe.delays);
    std::printf("  mapping entries %zu, dialogs %d, peak RSS %.1f MiB\n", app.mapping_size(),
                app.dialogs->shown, peak_rss_mib());
    std::printf(
        "rows:\n  burst of %ld %ss: longest UI dispatch / probe delay p99   %8.3f / %8.3f ms\n"
        "  (UI thread CPU time: longest dispatch %.3f ms, p99 %.3f ms)\n",
        frames, modify ? "MODIFY" : "OPEN", percentile(all, 100), percentile(probe.delays, 99),
        percentile(all_cpu, 100), percentile(all_cpu, 99));
    return in_order ? 0 : 2;
}

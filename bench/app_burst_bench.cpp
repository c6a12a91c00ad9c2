// A burst through the assembled application: a hub on a loopback port writes N trade frames at
// once. The copy engine takes them on its own thread (at most 200 a run); the window takes its
// batches. Reports whether all were copied, in order; how many batches the window took; how long
// the UI thread stayed busy without returning to its event loop (the longest single dispatch,
// and the longest delay of probe events posted to it every 2 ms from another thread, which is
// what a click or a repaint would wait); the time to drain; and the peak RSS of the process.
//
//   app_burst_bench [frames=10000] [open|modify]
// The burst runs twice in one process: without and with the history store keeping the copies
// (the second also waits until every row is on disk, and reports how many were kept).
//     open:   N OPENs of new master tickets (the mapping grows to N entries, saved as it goes)
//     modify: N MODIFYs of one copied position

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <QEvent>
#include <QObject>

#include <QTabWidget>

#include "app/history_tab.h"
#include "app/history_ui.h"
#include "app_bench_support.h"
#include "history/history_sink.h"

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

struct BurstResult {
    bool done = false;
    bool in_order = false;
    long orders = 0;
    std::uint64_t batches = 0;
    long showing = 0, most = 0;
    double last_line_ms = 0, last_order_ms = 0, drained_ms = 0;
    double longest_showing = 0, longest_other = 0;
    std::vector<double> all, all_cpu, probe_delays;
    std::size_t history_rows = 0;
    double history_written_ms = 0;
};

// One burst of `frames` frames, OPENs of master tickets from index `first` on (or MODIFYs of
// `master`); `history` says whether the copies go to the history store meanwhile.
BurstResult run_burst(BenchApp& app, BenchHub& hub, long first, long frames, bool modify,
                      long master, bool history) {
    BurstResult r;
    auto& window = *app.window;
    TimedApplication& qa = qt_app();
    copier::history::HistorySink& sink = window.history_ui()->sink();
    sink.set_enabled(history);
    // On screen (offscreen platform), the History tab in front when the history is on: it reads
    // the store and redraws while the burst goes on.
    window.show();
    QWidget* front =
        history ? static_cast<QWidget*>(window.history_ui()->tab()) : window.ui().tabs->widget(0);
    window.ui().tabs->setCurrentWidget(front);
    spin_for(500);  // the first paint of the window and the tab, before anything is timed
    const std::size_t rows_before = sink.store()->rows_written();
    const std::size_t pairs_before = app.mapping_size();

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
    for (long i = first; i < first + frames; ++i)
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
    r.done = spin_until(
        [&] {
            return orders.load(std::memory_order_acquire) >= frames &&
                   window.engine().worker().queued() == 0 &&
                   (modify ||
                    app.mapping_size() - pairs_before == static_cast<std::size_t>(frames));
        },
        1800);
    const auto drained = SteadyClock::now();
    // The last completion steps and saves.
    spin_for(200);
    if (history) {
        // Every row reaches the disk; the UI loop keeps running (and being timed) meanwhile.
        spin_until(
            [&] {
                return sink.store()->rows_written() - rows_before >=
                       static_cast<std::size_t>(frames);
            },
            120);
        r.history_written_ms = ms_between(start, SteadyClock::now());
    }
    r.history_rows = sink.store()->rows_written() - rows_before;
    qa.recording = false;
    probing = false;
    prober.join();
    writer.join();
    app.sim->set_order_send_hook(nullptr);
    r.orders = orders.load();
    r.probe_delays = probe.delays;
    if (!r.done) return r;

    // The dispatches that showed live lines: the window taking a batch of the engine's.
    for (const auto& d : qa.dispatches) {
        r.all.push_back(d.ms);
        r.all_cpu.push_back(d.cpu_ms);
        if (d.lines > 0) {
            ++r.showing;
            r.most = std::max(r.most, d.lines);
            r.longest_showing = std::max(r.longest_showing, d.ms);
            r.last_line_ms = ms_between(start, d.start);
        } else {
            r.longest_other = std::max(r.longest_other, d.ms);
        }
    }
    r.batches = window.batches_shown() - batches_before;
    r.last_order_ms = ms_between(start, last_order);
    r.drained_ms = ms_between(start, drained);
    std::lock_guard hold(order_m);
    r.in_order = static_cast<long>(order.size()) == frames;
    for (long i = 0; r.in_order && i < frames; ++i) r.in_order = order[i] == first + i;
    return r;
}

void print_burst(const char* title, const BurstResult& r, long frames, bool modify) {
    std::printf("%s: burst of %ld %s frames written at once:\n", title, frames,
                modify ? "MODIFY" : "OPEN");
    std::printf("  batches taken by the window %llu, %ld of them with live lines (at most %ld)\n",
                static_cast<unsigned long long>(r.batches), r.showing, r.most);
    std::printf("  order_send requests %ld, in frame order: %s\n", r.orders,
                r.in_order ? "yes" : "NO");
    std::printf(
        "  last live line shown %.0f ms after the write began; last order_send %.0f ms; "
        "drained %.0f ms\n",
        r.last_line_ms, r.last_order_ms, r.drained_ms);
    std::printf(
        "  UI dispatches %zu: longest showing lines %.3f ms, longest other %.3f ms, "
        "p99 %.3f ms\n",
        r.all.size(), r.longest_showing, r.longest_other, percentile(r.all, 99));
    print_distribution("probe delay (UI responsiveness)", r.probe_delays);
    std::printf("  history rows written %zu", r.history_rows);
    if (r.history_written_ms > 0)
        std::printf(" (all on disk %.0f ms after the write began)", r.history_written_ms);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 10000;
    const bool modify = argc > 2 && std::strcmp(argv[2], "modify") == 0;

    BenchApp app;
    BenchHub hub;
    connect_app(hub, app);
    const long master = 999'999;
    if (modify) {
        Json first = indexed_open(-1);  // master ticket 999999
        hub.send(first);
        if (!app.settle([&] { return app.mapping_size() == 1; }, 10)) return 1;
        spin_for(200);
        app.sim->clear_requests();
    }

    // The same burst twice in one run: the copies kept out of the history store, then kept in
    // it (other master tickets, so that both are copied).
    const BurstResult without = run_burst(app, hub, 0, frames, modify, master, false);
    if (!without.done) {
        std::printf("incomplete: %ld of %ld orders\n", without.orders, frames);
        return 1;
    }
    spin_for(500);
    const BurstResult with = run_burst(app, hub, modify ? 0 : frames, frames, modify, master, true);
    if (!with.done) {
        std::printf("incomplete with the history: %ld of %ld orders\n", with.orders, frames);
        return 1;
    }
    print_burst("history off", without, frames, modify);
    print_burst("history on", with, frames, modify);
    std::printf("  mapping entries %zu, dialogs %d, peak RSS %.1f MiB\n", app.mapping_size(),
                app.dialogs->shown, peak_rss_mib());
    std::printf("rows:\n");
    for (const auto* r : {&without, &with}) {
        std::printf(
            "  burst of %ld %ss, history %-3s: longest UI dispatch / probe delay p99   %8.3f / "
            "%8.3f ms; rows kept %zu\n"
            "  (UI thread CPU time: longest dispatch %.3f ms, p99 %.3f ms)\n",
            frames, modify ? "MODIFY" : "OPEN", r == &with ? "on" : "off", percentile(r->all, 100),
            percentile(r->probe_delays, 99), r->history_rows, percentile(r->all_cpu, 100),
            percentile(r->all_cpu, 99));
    }
    const bool all_rows = with.history_rows == static_cast<std::size_t>(frames);
    if (!all_rows) std::printf("NOT every row was kept\n");
    return without.in_order && with.in_order && all_rows ? 0 : 2;
}

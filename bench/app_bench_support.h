#pragma once
// What the application benchmarks share: the whole application (headless) on a data root of its
// own with the simulated terminal; an application object that times every event the UI thread
// dispatches; a timer that blocks the UI thread on purpose; a hub on a loopback port that answers
// HELLO, keeps the connection alive with PING and writes trade frames with a time stamp; and
// small statistics helpers.
//
// The copy engine runs on its own thread: frames never wait for the UI thread, which only takes
// the engine's batches (state, live lines, notices) and draws them.

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "app/app_application.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "bench_support.h"
#include "engine/app_paths.h"
#include "mt5/sim_terminal.h"
#include "mt5/terminal_backend.h"

namespace copier::bench {

// CPU time of the calling thread, in milliseconds: unlike the wall clock, it leaves out the
// time the thread waited for a core on a busy machine.
inline double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

inline void print_distribution(const char* name, const std::vector<double>& ms) {
    std::printf("  %-34s median %8.3f ms   p99 %8.3f ms   max %8.3f ms   (n=%zu)\n", name,
                percentile(ms, 50), percentile(ms, 99), percentile(ms, 100), ms.size());
}

// CPU time (user + system) this process has used so far, in milliseconds.
inline double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Peak resident set of this process so far, in MiB.
inline double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// The application object, timing each top-level event dispatch of the UI thread. Nested
// dispatches (a modal loop inside a handler) count as part of their outer dispatch.
class TimedApplication : public app::AppApplication {
  public:
    struct Dispatch {
        SteadyClock::time_point start;
        double ms;
        double cpu_ms;  // the UI thread's CPU time inside it
        long lines;     // live-list lines added inside it: the window took a batch of frames
    };

    TimedApplication(int& argc, char** argv) : AppApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = AppApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const auto start = SteadyClock::now();
        const double cpu_start = thread_cpu_ms();
        const long lines_before = lines_shown;
        const bool handled = AppApplication::notify(receiver, event);
        const double ms = ms_between(start, SteadyClock::now());
        const double cpu = thread_cpu_ms() - cpu_start;
        --depth_;
        if (recording) dispatches.push_back({start, ms, cpu, lines_shown - lines_before});
        if (after_dispatch) after_dispatch();
        return handled;
    }

    bool recording = false;
    std::function<void()> after_dispatch;  // runs after each top-level dispatch
    long lines_shown = 0;                  // advanced by BenchApp's watch of the live list
    std::vector<Dispatch> dispatches;

  private:
    int depth_ = 0;
};

inline TimedApplication& qt_app() {
    static TimedApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "app_bench";
        static char* argv[] = {name, nullptr};
        return new TimedApplication(argc, argv);
    }();
    return *instance;
}

// Runs the UI loop until `done` holds; false when `timeout_s` passes first.
inline bool spin_until(const std::function<bool()>& done, double timeout_s) {
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                   std::chrono::duration<double>(timeout_s));
    while (!done()) {
        if (SteadyClock::now() > deadline) return false;
        // Blocks until something happens: a batch of the engine's, a timer, a posted event.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the UI loop for `ms` milliseconds.
inline void spin_for(double ms) {
    const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                std::chrono::duration<double, std::milli>(ms));
    spin_until([&] { return SteadyClock::now() >= until; }, ms / 1000.0 + 1.0);
}

// Dialogs nobody answers; counted so that a run can tell it saw none.
class SilentDialogs final : public app::Dialogs {
  public:
    void error(const std::string&, const std::string&) override { ++shown; }
    void warning(const std::string&, const std::string&) override { ++shown; }
    void info(const std::string&, const std::string&) override { ++shown; }
    bool yes_no(const std::string&, const std::string&) override {
        ++shown;
        return false;
    }
    int shown = 0;
};

// The application on the simulated terminal, attached, with execution on.
struct BenchApp {
    DataRoot root;
    std::shared_ptr<mt5::SimTerminal> sim = std::make_shared<mt5::SimTerminal>();
    std::shared_ptr<SilentDialogs> dialogs = std::make_shared<SilentDialogs>();
    app::MainWindow* window = nullptr;

    BenchApp() {
        qt_app();
        mt5::set_terminal_library(sim);
        app::MainWindowOptions options;
        options.dialogs = dialogs;
        options.check_updates = false;
        window = new app::MainWindow(engine::resolve_app_paths(), options);
        window->ui().connect_mt5->click();
        if (!spin_until([&] { return window->connected_mt5(); }, 10))
            throw std::runtime_error("Connect MT5 did not complete");
        // Every frame the engine takes adds a live line (OPEN and MODIFY both have one), which
        // the window adds to its list when it takes the batch.
        QObject::connect(window->ui().live_list->model(), &QAbstractItemModel::rowsInserted, window,
                         [](const QModelIndex&, int first, int last) {
                             qt_app().lines_shown += last - first + 1;
                         });
    }
    ~BenchApp() {
        delete window;  // waits for a running terminal job
        mt5::reset_terminal_backend();
    }

    // Accepts the session without a hub: an authorized HELLO_ACK straight into the engine.
    void accept_session_without_hub() {
        window->engine().inject_frame(Json{{"event", "HELLO_ACK"}, {"auth_ok", true}});
        if (!spin_until([&] { return window->flags().hello_acked; }, 10))
            throw std::runtime_error("HELLO_ACK not taken");
    }

    // Waits until the worker is idle and `done` holds.
    bool settle(const std::function<bool()>& done, double timeout_s) {
        return spin_until([&] { return window->engine().worker().queued() == 0 && done(); },
                          timeout_s);
    }

    // Pairs in the engine's mapping as last published: cheap enough to ask after every event.
    std::size_t mapping_size() const { return window->engine().view().state().mapping_size; }
};

// Blocks the UI thread for `block_ms` every `block_ms + free_ms`, from a timer on that thread, as
// a modal dialog or a slow paint would; keeps the intervals it blocked.
class UiBlocker {
  public:
    UiBlocker(int block_ms, int free_ms) : block_ms_(block_ms) {
        timer_.setInterval(block_ms + free_ms);
        QObject::connect(&timer_, &QTimer::timeout, [this] { block(); });
    }
    // The first block as soon as the UI loop runs, then one every period.
    void start() {
        QTimer::singleShot(0, &timer_, [this] { block(); });
        timer_.start();
    }
    void stop() { timer_.stop(); }
    // Whether `at` fell inside a block.
    bool inside(SteadyClock::time_point at) const {
        for (const auto& [from, to] : blocked)
            if (at >= from && at <= to) return true;
        return false;
    }

    std::vector<std::pair<SteadyClock::time_point, SteadyClock::time_point>> blocked;

  private:
    void block() {
        const auto from = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(block_ms_));
        blocked.push_back({from, SteadyClock::now()});
    }

    int block_ms_;
    QTimer timer_;
};

// A MODIFY of master ticket `master` whose stop-loss encodes `index` likewise.
inline Json indexed_modify(long index, long master) {
    return Json{
        {"version", 2},
        {"event", "MODIFY"},
        {"ts", "2024-01-31T09:05:00Z"},
        {"payload",
         {{"ticket", master}, {"sl", 1.0 + static_cast<double>(index) * 0.00001}, {"tp", 1.2}}}};
}

// Presses Connect HUB on `app` and brings the session up with `hub`.
inline void connect_app(BenchHub& hub, BenchApp& app) {
    const auto& ui = app.window->ui();
    ui.hub_host->setText(QStringLiteral("127.0.0.1"));
    ui.hub_port->setText(QString::number(hub.port()));
    ui.hub_account_key->setText(QStringLiteral("bench-key"));
    ui.connect_hub->click();
    hub.accept_client();
    if (!spin_until([&] { return app.window->flags().hub_connected; }, 10))
        throw std::runtime_error("no connected status");
    hub.answer_hello();
    if (!spin_until([&] { return app.window->flags().hello_acked; }, 10))
        throw std::runtime_error("HELLO_ACK not accepted");
}

}  // namespace copier::bench

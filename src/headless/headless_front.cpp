#include "headless/headless_front.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "common/signal_pipe.h"
#include "core/appdata.h"
#include "core/errors.h"
#include "core/instance_lock.h"
#include "engine/app_paths.h"
#include "engine/copy_engine.h"
#include "transport/socket_platform.h"
#ifdef COPIER_HAVE_HISTORY
#include "history/copy_alerts.h"
#include "history/history_csv.h"
#include "history/history_sink.h"
#endif

namespace copier::headless {

namespace {

constexpr std::chrono::milliseconds TERMINAL_RETRY_EVERY{10000};
constexpr int LOOP_WAIT_MS = 100;

void print_notices(engine::ViewBatch& batch) {
    for (const engine::Notice& n : batch.notices)
        std::fprintf(stderr, "%s: %s\n", n.title.c_str(), n.text.c_str());
}

// Waits up to LOOP_WAIT_MS for a stop request; true once one came.
bool stop_requested() {
    namespace platform = transport::platform;
    platform::WaitEntry wait{tools::signal_pipe_fd(), platform::kReadable};
    const int n = platform::wait_sockets(&wait, 1, LOOP_WAIT_MS);
    return n > 0 && wait.revents != 0;
}

}  // namespace

std::string update_not_applied_line(const std::string& version) {
    return "update_available version=" + version +
           " (not applied in headless mode: start the window to install it)";
}

int run_history_export(const std::string& file, const std::string& since) {
#ifdef COPIER_HAVE_HISTORY
    try {
        std::optional<std::int64_t> since_us;
        if (!since.empty()) {
            since_us = history::parse_day_utc(since);
            if (!since_us) {
                std::fprintf(stderr, "--since: %s is not a date\n", since.c_str());
                return 2;
            }
        }
        const engine::AppPaths paths = engine::resolve_app_paths();
        const std::size_t rows = history::export_history_csv(
            history::history_path_for(paths.settings_path), file, since_us);
        std::printf("exported %zu rows to %s\n", rows, file.c_str());
        return EXIT_SUCCESS;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot export the history: %s\n", e.what());
        return EXIT_FAILURE;
    }
#else
    (void)file;
    (void)since;
    std::fprintf(stderr, "cannot export the history: this build keeps none\n");
    return EXIT_FAILURE;
#endif
}

int run_headless(const HeadlessOptions& headless) {
    std::unique_ptr<instance::InstanceLock> lock;
    std::unique_ptr<engine::CopyEngine> engine;
#ifdef COPIER_HAVE_HISTORY
    std::shared_ptr<history::HistorySink> history_sink;
    history::CopyAlerts alerts;
#endif
    try {
        tools::install_signal_handlers();
        const engine::AppPaths paths = engine::resolve_app_paths();
        lock = engine::lock_data_folder(paths, headless.after_update);
        if (!lock) {
            std::fprintf(
                stderr, "%s\n",
                instance::folder_in_use_message(paths.settings_path.parent_path()).c_str());
            return EXIT_FAILURE;
        }
        engine::EngineOptions options;
        options.paths = paths;
        options.log_to_stdout = true;
        options.profile = headless.profile;
        options.data_root = appdata::get_base_root();
#ifdef COPIER_HAVE_HISTORY
        history_sink = history::HistorySink::install(options);
#endif
        engine = std::make_unique<engine::CopyEngine>(std::move(options));
#ifdef COPIER_HAVE_HISTORY
        history_sink->open(paths.settings_path, engine->logger());
#endif
        // Nobody can change the settings of a running headless copier: a field it refuses
        // (a hand-edited settings.json) would refuse every press until a restart, so it does
        // not start at all, and names each field.
        const std::vector<engine::SettingProblem> problems =
            engine::SettingValues::read(engine->initial_settings())
                .problems_for(engine::SettingsUse::Headless);
        for (const engine::SettingProblem& p : problems) {
            engine->logger()->error("headless_start_refused: " + p.line());
            std::fprintf(stderr, "cannot start: %s\n", p.line().c_str());
        }
        if (!problems.empty()) return EXIT_FAILURE;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start: %s\n", e.what());
        return EXIT_FAILURE;
    }

    engine->start();
    if (headless.start_update_check) {
        headless.start_update_check(engine->paths().settings_path, engine->logger());
    }
    engine->keep_terminal_attached(TERMINAL_RETRY_EVERY);

    bool hub_started = false;
    while (!stop_requested()) {
        engine::ViewBatch batch = engine->view().take();
        print_notices(batch);
#ifdef COPIER_HAVE_HISTORY
        // The notices the window's tray shows, as warning lines.
        try {
            for (const history::Alert& alert :
                 alerts.on_batch(batch, history::CopyAlerts::Clock::now())) {
                engine->logger()->warning(history::alert_log_line(alert));
            }
        } catch (const std::exception& e) {
            engine->logger()->error(std::string("notify_failed: ") + e.what());
        }
#endif
        if (!hub_started && batch.state.connected_mt5) {
            hub_started = true;
            engine->connect_hub();
        }
    }
    engine->logger()->info("headless_stop_requested");
    const engine::CloseOutcome outcome = engine->close();
#ifdef COPIER_HAVE_HISTORY
    if (!outcome.terminal_call_left_running) history_sink->close();
#endif
    std::fflush(stdout);
    if (outcome.terminal_call_left_running) {
        // A terminal call that hangs keeps its thread: end without running static destructors,
        // which that thread may still be using.
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
    }
    return EXIT_SUCCESS;
}

}  // namespace copier::headless

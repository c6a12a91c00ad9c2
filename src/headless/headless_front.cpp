/*
 * Runs the copier from a console. run_headless starts the runtime, stops there if a setting is
 * unusable, then starts the engine and polls its view until a stop is signalled, when it closes
 * the runtime. Its loop prints notices, logs alerts where history is built in, and asks for the
 * hub once the terminal is seen connected. run_history_export is a separate path that starts no
 * runtime: it reads the history database and writes a CSV.
 */
#include "headless/headless_front.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "engine/app_paths.h"
#include "engine/copy_engine.h"
#include "runtime/runtime.h"
#include "runtime/stop_signals.h"
#ifdef COPIER_HAVE_HISTORY
#include "history/copy_alerts.h"
#include "history/history_csv.h"
#include "history/history_store.h"
#endif

namespace copier::headless {

namespace {

// A failed or refused Connect MT5 is tried again after this long.
constexpr std::chrono::milliseconds TERMINAL_RETRY_EVERY{10000};
// How long each round of the main loop waits for a stop, and so roughly how late a notice or an
// alert can appear.
constexpr int LOOP_WAIT_MS = 100;

// Notices go to standard error, apart from the log lines, which run_headless sends to standard
// output.
void print_notices(engine::ViewBatch& batch) {
    for (const engine::Notice& n : batch.notices)
        std::fprintf(stderr, "%s: %s\n", n.title.c_str(), n.text.c_str());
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
        // An empty `since` sets no lower bound. The date is checked before the paths are resolved,
        // so a bad one ends the export before any file is touched.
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
    std::unique_ptr<runtime::Runtime> run;
    try {
        // Installed before the runtime starts, so that a stop signal arriving during start-up
        // meets these handlers and not the default action.
        runtime::install_stop_signals();
        runtime::StartOptions start;
        start.paths = engine::resolve_app_paths();
        start.after_update = headless.after_update;
        start.profile = headless.profile;
        start.log_to_stdout = true;
        run = runtime::Runtime::start(std::move(start));
        // Nobody can change the settings of a running headless copier: a field it refuses
        // (a hand-edited settings.json) would refuse every press until a restart, so it does
        // not start at all, and names each field.
        const std::vector<engine::SettingProblem> problems =
            engine::SettingValues::read(run->engine().initial_settings())
                .problems_for(engine::SettingsUse::Headless);
        if (!problems.empty()) {
            // Logs and prints every problem but the last, which is thrown below and printed by the
            // catch block. With three problems, two are reported here and the third there, so none
            // appears twice on standard error.
            for (std::size_t i = 0; i + 1 < problems.size(); ++i) {
                run->engine().logger()->error("headless_start_refused: " + problems[i].line());
                std::fprintf(stderr, "cannot start: %s\n", problems[i].line().c_str());
            }
            const std::string last = problems.back().line();
            throw run->refuse("headless_start_refused: " + last, last);
        }
    } catch (const runtime::StartFailure& failure) {
        if (failure.kind() == runtime::StartFailure::Kind::FolderInUse) {
            std::fprintf(stderr, "%s\n", failure.what());
        } else {
            std::fprintf(stderr, "cannot start: %s\n", failure.what());
        }
        return runtime::finish(EXIT_FAILURE);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start: %s\n", e.what());
        return runtime::finish(EXIT_FAILURE);
    }

    engine::CopyEngine& engine = run->engine();
    engine.start();
    if (headless.start_update_check) {
        headless.start_update_check(engine.paths().settings_path, engine.logger());
    }
    // The engine makes the attempts itself; the loop below only watches for connected_mt5.
    engine.keep_terminal_attached(TERMINAL_RETRY_EVERY);

    // Set at the first batch that shows the terminal connected and not cleared again, so
    // connect_hub is called once even if the terminal later drops and returns.
    bool hub_started = false;
#ifdef COPIER_HAVE_HISTORY
    history::CopyAlerts alerts;
#endif
    while (!runtime::wait_for_stop(LOOP_WAIT_MS)) {
        engine::ViewBatch batch = engine.view().take();
        print_notices(batch);
#ifdef COPIER_HAVE_HISTORY
        // The notices the window's tray shows, as warning lines.
        try {
            // on_batch also runs the hub outage check, so this loop needs no on_tick call of its
            // own.
            for (const history::Alert& alert :
                 alerts.on_batch(batch, history::CopyAlerts::Clock::now())) {
                engine.logger()->warning(history::alert_log_line(alert));
            }
        } catch (const std::exception& e) {
            // A failure while alerting is logged and the loop goes on, so it cannot end the
            // copier; the alerts left in that batch are dropped.
            engine.logger()->error(std::string("notify_failed: ") + e.what());
        }
#endif
        if (!hub_started && batch.state.connected_mt5) {
            hub_started = true;
            engine.connect_hub();
        }
    }
    // `engine` is reached through `run`, so this line is logged before the runtime closes.
    engine.logger()->info("headless_stop_requested");
    run->close();
    return runtime::finish(EXIT_SUCCESS);
}

}  // namespace copier::headless

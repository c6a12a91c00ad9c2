/*
 * Runs the copy engine without a window until a stop signal arrives. Signal handlers, the data
 * folder lock and the engine are set up in that order inside one try block, so a standard
 * exception there is printed and gives EXIT_FAILURE. The loop then prints log lines to stdout and
 * notices to stderr, and connects the hub once the state shows the terminal connected. After a
 * stop the engine is closed before the way of exiting is chosen from its outcome.
 */
#include "app/headless_front.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/signal_pipe.h"
#include "core/appdata.h"
#include "core/errors.h"
#include "core/instance_lock.h"
#include "engine/app_paths.h"
#include "engine/copy_engine.h"
#include "transport/socket_platform.h"
#include "update/updater.h"

namespace copier::app {

namespace {

constexpr std::chrono::milliseconds TERMINAL_RETRY_EVERY{10000};
constexpr int LOOP_WAIT_MS = 100;

void print_log_items(logging::LogQueue& q) {
    for (const logging::LogRecordItem& item : q.drain(1000)) {
        std::fwrite(item.msg.data(), 1, item.msg.size(), stdout);
        std::fputc('\n', stdout);
    }
    // Output to a pipe or file is block-buffered, so without the flush lines could sit unseen for
    // a long time.
    std::fflush(stdout);
}

void print_notices(engine::ViewBatch& batch) {
    for (const engine::Notice& n : batch.notices)
        std::fprintf(stderr, "%s: %s\n", n.title.c_str(), n.text.c_str());
}

// Waits up to LOOP_WAIT_MS for a stop request; true once one came.
bool stop_requested() {
    namespace platform = transport::platform;
    platform::WaitEntry wait{tools::signal_pipe_fd(), platform::kReadable};
    // This wait also paces the main loop: with no signal, logs and notices are handled about every
    // 100 ms. A negative result counts as no stop request.
    const int n = platform::wait_sockets(&wait, 1, LOOP_WAIT_MS);
    return n > 0 && wait.revents != 0;
}

}  // namespace

int run_headless(const std::string& profile, bool after_update) {
    // Declared before the engine and so destroyed after it: the lock object outlives the engine on
    // each normal return.
    std::unique_ptr<instance::InstanceLock> lock;
    std::unique_ptr<engine::CopyEngine> engine;
    auto log_q = std::make_shared<logging::LogQueue>();
    try {
        tools::install_signal_handlers();
        const engine::AppPaths paths = engine::resolve_app_paths();
        lock = engine::lock_data_folder(paths, after_update);
        if (!lock) {
            std::fprintf(stderr, "%s\n",
                         instance::folder_in_use_message(paths.settings_path.parent_path()).c_str());
            return EXIT_FAILURE;
        }
        engine::EngineOptions options;
        options.paths = paths;
        options.log_queue = log_q;
        options.profile = profile;
        options.data_root = appdata::get_base_root();
        engine = std::make_unique<engine::CopyEngine>(std::move(options));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start: %s\n", e.what());
        return EXIT_FAILURE;
    }

    engine->start();
    updater::_maybe_check_updates_async(
        engine->paths().settings_path, std::string(engine::APP_VERSION), engine->logger(),
        [log = engine->logger()](const updater::UpdateManifest& offer) {
            log->warning("update_available version=" + offer.version +
                         " (not applied in headless mode: start the window to install it)");
        });
    engine->keep_terminal_attached(TERMINAL_RETRY_EVERY);

    // Once set it stays set, so a terminal that drops and comes back does not cause a second
    // connect_hub call from here.
    bool hub_started = false;
    while (!stop_requested()) {
        print_log_items(*log_q);
        engine::ViewBatch batch = engine->view().take();
        print_notices(batch);
        if (!hub_started && batch.state.connected_mt5) {
            hub_started = true;
            engine->connect_hub();
        }
    }
    engine->logger()->info("headless_stop_requested");
    const engine::CloseOutcome outcome = engine->close();
    // The loop no longer drains the queue, so this pass prints the stop line above and whatever
    // close() logged.
    print_log_items(*log_q);
    if (outcome.terminal_call_left_running) {
        // A terminal call that hangs keeps its thread: end without running static destructors,
        // which that thread may still be using.
        std::fflush(nullptr);
        // _Exit flushes no stdio buffers and skips the destructors of the local engine and lock,
        // hence the explicit flush first.
        std::_Exit(EXIT_SUCCESS);
    }
    return EXIT_SUCCESS;
}

}  // namespace copier::app

#include "runtime/runtime.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/appdata.h"
#include "core/errors.h"
#ifdef COPIER_HAVE_HISTORY
#include "history/history_sink.h"
#endif

namespace copier::runtime {

namespace {

std::atomic<bool> left_running{false};

}  // namespace

std::unique_ptr<Runtime> Runtime::start(StartOptions options) {
    std::unique_ptr<Runtime> runtime(new Runtime());
    runtime->log_queue_ = options.log_queue;
    engine::EngineOptions engine_options;
    engine_options.paths = options.paths;
    engine_options.env = options.env;
    engine_options.log_queue = options.log_queue;
    engine_options.log_to_stdout = options.log_to_stdout;
    engine_options.profile = options.profile;

    // The logger first: every failure after it is in the log file, where a service's trader
    // looks when its standard error went nowhere.
    try {
        runtime->log_ = engine::setup_engine_logger(engine_options);
    } catch (...) {
        throw StartFailure(StartFailure::Kind::Failed, failure_message(std::current_exception()));
    }
    const logging::LoggerPtr log = runtime->log_;
    engine_options.log = log;
    try {
        if (options.lock_data_folder) {
            // Held until the runtime ends. A second copy's refusal goes in the log that the
            // running copy writes too: that is the file the trader reads.
            runtime->lock_ = engine::lock_data_folder(options.paths, options.after_update);
            if (!runtime->lock_) {
                throw StartFailure(
                    StartFailure::Kind::FolderInUse,
                    instance::folder_in_use_message(options.paths.settings_path.parent_path()));
            }
        }
        engine_options.data_root = appdata::get_base_root();
#ifdef COPIER_HAVE_HISTORY
        runtime->history_ = history::HistorySink::install(engine_options);
        runtime->history_->open(options.paths.settings_path, log);
#endif
        runtime->engine_ = std::make_unique<engine::CopyEngine>(std::move(engine_options));
    } catch (const StartFailure& failure) {
        log->error(std::string("startup_failed: ") + failure.what());
        throw;
    } catch (...) {
        const std::string why = failure_message(std::current_exception());
        log->error("startup_failed: " + why);
        throw StartFailure(StartFailure::Kind::Failed, why);
    }
    return runtime;
}

Runtime::~Runtime() {
    try {
        close();
    } catch (...) {
    }
}

StartFailure Runtime::refuse(const std::string& log_line, const std::string& text) const {
    log_->error(log_line);
    return StartFailure(StartFailure::Kind::Failed, text);
}

std::optional<engine::CloseOutcome> Runtime::close(std::chrono::milliseconds terminal_wait,
                                                   std::optional<engine::Settings> final_settings) {
    if (closed_) return std::nullopt;
    closed_ = true;
    engine::CloseOutcome outcome;
    if (engine_) outcome = engine_->close(terminal_wait, std::move(final_settings));
    if (outcome.terminal_call_left_running) left_running.store(true);
#ifdef COPIER_HAVE_HISTORY
    // With a terminal call left running the process ends without destructors; the store's
    // writer meanwhile writes the last rows as far as it gets.
    if (history_ && !outcome.terminal_call_left_running) history_->close();
#endif
    return outcome;
}

bool terminal_call_left_running() {
    return left_running.load();
}

int finish(int code) {
    std::fflush(nullptr);
    if (terminal_call_left_running()) {
        // A terminal call that hangs keeps its thread: end without running static destructors,
        // which that thread may still be using.
        std::_Exit(code);
    }
    return code;
}

}  // namespace copier::runtime

#pragma once
// Start-up and shutdown, shared by the window and the headless copier. Start-up builds, in this
// order: the logger (so that whatever fails after it reaches logs/slave.log as well as the
// person), the data folder's lock, the history store's sink, and the engine (built, not
// started). Shutdown is the engine's close sequence, then the history store's last writes; a
// terminal call that hangs through the close leaves its thread running, and the program then
// ends past it (finish()).
//
//   auto runtime = Runtime::start(options);     // throws StartFailure, already logged
//   runtime->engine().start(); ...
//   runtime->close();
//   return finish(code);

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/instance_lock.h"
#include "core/logger.h"
#include "engine/app_paths.h"
#include "engine/copy_engine.h"
#include "engine/settings.h"

namespace copier::history {
class HistorySink;
}

namespace copier::runtime {

struct StartOptions {
    engine::AppPaths paths;
    // The programs hold the data folder's lock while they run; a window built inside a test
    // does not.
    bool lock_data_folder = true;
    // A start after an update waits longer for the folder's lock (the old copy is ending).
    bool after_update = false;
    std::string profile;  // "" for the default profile
    engine::EnvLookup env = engine::process_env;
    // The window's console queue; none without a console.
    std::shared_ptr<logging::LogQueue> log_queue;
    // Log lines on standard output instead of standard error (the headless copier).
    bool log_to_stdout = false;
};

// Why the copier could not start. what() is the text for the person, as the front shows it.
class StartFailure : public std::runtime_error {
  public:
    enum class Kind {
        FolderInUse,  // another copy runs on this data folder
        Failed,       // anything else: a setting, a file, the system
    };
    StartFailure(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

class Runtime {
  public:
    // Throws StartFailure; its reason is written in the log file first ("startup_failed: ...")
    // whenever the logger could be built.
    static std::unique_ptr<Runtime> start(StartOptions options);
    // Runs close() if nobody did.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    engine::CopyEngine& engine() { return *engine_; }
    logging::LoggerPtr logger() const { return log_; }
    const std::shared_ptr<logging::LogQueue>& log_queue() const { return log_queue_; }
    // The history store's sink (null in a build that keeps no history); open from the start.
    const std::shared_ptr<history::HistorySink>& history() const { return history_; }

    // The front refuses to go on after the engine was built: logs `log_line` at error level
    // and answers the failure to report.
    StartFailure refuse(const std::string& log_line, const std::string& text) const;

    // The engine's close sequence (engine/copy_engine.h), then the history store writes what
    // it holds and stops, unless a terminal call was left running (its records may still come;
    // the process ends without waiting for them). What it did, or nothing when it ran already.
    std::optional<engine::CloseOutcome> close(
        std::chrono::milliseconds terminal_wait = engine::CLOSE_TERMINAL_WAIT,
        std::optional<engine::Settings> final_settings = std::nullopt);
    bool closed() const { return closed_; }

  private:
    Runtime() = default;

    logging::LoggerPtr log_;
    std::shared_ptr<logging::LogQueue> log_queue_;
    std::unique_ptr<instance::InstanceLock> lock_;
    std::shared_ptr<history::HistorySink> history_;
    std::unique_ptr<engine::CopyEngine> engine_;
    bool closed_ = false;
};

// True once a close sequence in this process left a hung terminal call running.
bool terminal_call_left_running();

// The program's last step: answers `code`, or, once a terminal call was left running, ends the
// process with `code` at once, without the static destructors that call's thread may still be
// using.
int finish(int code);

}  // namespace copier::runtime

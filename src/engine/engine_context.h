#pragma once
// What the engine's parts (HubSession, Trades, TerminalLink, Rules) share, on the engine thread:
// the options, the logger, the view outbox and its notices, the settings as the front last sent
// them, the inbox, and the submission of terminal jobs whose completions come back through the
// inbox. CopyEngine owns it and every part; a part is handed the context by reference and the
// other parts it asks, never the engine itself.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/logger.h"
#include "engine/app_paths.h"
#include "engine/engine_inbox.h"
#include "engine/engine_view.h"
#include "engine/hub_clock.h"
#include "engine/settings.h"
#include "engine/settings_checks.h"
#include "engine/signal_record.h"
#include "engine/terminal_worker.h"
#include "engine/user_text.h"

namespace copier::engine {

// How often the daily loss guard has the account's equity read while copying.
inline constexpr std::chrono::milliseconds LOSS_GUARD_READ_EVERY{10000};
// At most this many OPENs wait for the terminal; beyond it the engine takes no hub frames.
inline constexpr std::size_t MAX_QUEUED_OPENS = 300;

struct EngineOptions {
    AppPaths paths;
    EnvLookup env = process_env;
    // The console's queue of log items; none for a front without a console.
    std::shared_ptr<logging::LogQueue> log_queue;
    // Log lines on standard output instead of standard error (the headless mode).
    bool log_to_stdout = false;
    // The logger the front's start-up built before anything could fail; none: the engine
    // builds it (from log_queue and log_to_stdout).
    logging::LoggerPtr log;
    // The profile this engine serves ("" for the default one), and the data root that holds
    // every profile: a profile's magic number must be its own.
    std::string profile;
    std::filesystem::path data_root;
    // Called on the engine thread with each trade event's record once it has its result (the
    // history store). It must not wait: it queues and returns.
    std::function<void(const SignalRecord&)> on_signal_done;
    // The loss guard's reading period (tests shorten it).
    std::chrono::milliseconds loss_guard_every = LOSS_GUARD_READ_EVERY;
    // The wall clock for signal ages, the loss guard's day and frame arrivals (tests set it).
    WallNow wall_clock = system_wall_now;
    // OPENs waiting for the terminal beyond which hub frames are held back (tests lower it).
    std::size_t max_queued_opens = MAX_QUEUED_OPENS;
};

// The run of inbox items the engine thread is handling, and the position in it: a stop also
// drops what its connection delivered behind the item that stopped it.
struct InboxRun {
    std::vector<InboxItem>* items = nullptr;
    std::size_t at = 0;

    // Removes the frames and statuses of `connection` that the run took after the current item;
    // the frames go to `dropped` when given. Answers how many frames.
    std::size_t drop_after_current(std::uint64_t connection, std::vector<InboxItem>* dropped);
};

class EngineContext {
  public:
    EngineContext(const EngineOptions& options, logging::LoggerPtr log, ViewOutbox& view,
                  std::shared_ptr<EngineInbox> inbox, TerminalWorker& worker,
                  const Settings& settings, const SettingValues& values,
                  const std::atomic<bool>& stopping)
        : options(options),
          log(std::move(log)),
          view(view),
          inbox(std::move(inbox)),
          settings(settings),
          values(values),
          stopping(stopping),
          worker_(worker) {}

    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    const EngineOptions& options;
    const logging::LoggerPtr log;
    ViewOutbox& view;
    // Shared with the hub client's threads and the terminal worker, which may outlive the engine
    // (a hung terminal call left behind at close).
    const std::shared_ptr<EngineInbox> inbox;
    // The settings in force (the front's last edit), as texts and as the values they hold.
    const Settings& settings;
    const SettingValues& values;
    // The close has begun: nothing new is started.
    const std::atomic<bool>& stopping;
    InboxRun run;

    void notice(Notice::Kind kind, std::string title, std::string text);
    // A notice whose title and text are English templates (user_text.h).
    void notice(Notice::Kind kind, std::string title, const UserText& text);
    // Refuses `use` when a field it needs holds no valid value: a line per field and one
    // notice naming them. True when refused.
    bool refused_by_settings(SettingsUse use);

    // Submits `job` to `lane`; `completion` runs on the engine thread with the job's result when
    // it has run (never when it was cancelled).
    template <class F, class C>
    void submit(F job, C completion, Lane lane = Lane::Front) {
        terminal_used_ = true;
        auto future = worker_.submit(std::move(job), lane);
        // On the worker thread as the job ends: only hand the completion to the inbox.
        future.when_done([inbox = inbox, future, completion = std::move(completion)]() mutable {
            inbox->put_completion(
                [future = std::move(future), completion = std::move(completion)]() mutable {
                    if (auto result = future.poll()) completion(*result);
                });
        });
    }
    // Whether any terminal job was submitted (a terminal never used is never detached).
    bool terminal_used() const { return terminal_used_; }

  private:
    TerminalWorker& worker_;
    bool terminal_used_ = false;
};

}  // namespace copier::engine

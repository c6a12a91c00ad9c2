#pragma once
// The copy engine: the loop on a thread of its own that takes the inbox in runs and hands each
// item to its part, the commands from the fronts, the state the front draws, and the close
// sequence. The parts it owns:
//   HubSession    (hub_session.*)    Connect HUB / Stop HUB, HELLO, HELLO_ACK, frame routing
//   Trades        (trades.*)         OPEN, CLOSE, MODIFY, BE, PARTIAL_CLOSE and their records,
//                                    the ticket mapping and its writer, the pending OPENs
//   TerminalLink  (terminal_link.*)  Connect MT5 (with mapping recovery), Check, Detect
//                                    symbols, the periodic reads of the terminal
//   Rules         (rules.*)          the copy rules (rules.json), the hub's clock, the daily
//                                    loss guard, the Rules Preview
// They share the EngineContext (engine_context.h): the logger, the outbox, the settings and the
// submission of terminal jobs.
//
// Threads and hand-overs:
//   hub client threads --frames, statuses--> inbox --> engine thread
//   front (window / headless) --commands, settings edits--> inbox --> engine thread
//   terminal worker --job ends--> inbox --> engine thread (the completion step)
//   engine thread --state, live lines, notices--> ViewOutbox --> front (one wake per batch)
// The inbox keeps arrival order across all of these, so a frame is judged by the session it
// arrived in, and a press sees the settings as they were when it was pressed. The engine thread
// never calls the terminal (the worker does), never waits for the front, and never waits for the
// disk except in the close sequence's bounded wait for the last mapping save. Exits and the loss
// guard's work go ahead of the OPENs waiting for the terminal (Lane), and while MAX_QUEUED_OPENS
// wait, the loop takes no hub frames.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/logger.h"
#include "engine/app_paths.h"
#include "engine/copy_rules.h"
#include "engine/engine_context.h"
#include "engine/engine_inbox.h"
#include "engine/engine_view.h"
#include "engine/session_flags.h"
#include "engine/settings.h"
#include "engine/settings_checks.h"
#include "engine/signal_record.h"
#include "engine/terminal_worker.h"
#include "engine/ticket_mapping.h"

namespace copier::transport {
class TCPClient;
}
namespace copier::secret_store {
class SecretStore;
}

namespace copier::engine {

class HubSession;
class Rules;
class TerminalLink;
class Trades;

// A run of the inbox loop takes at most this many statuses and frames before the front gets
// its batch.
inline constexpr int HUB_PUMP_MAX_STATUSES = 50;
inline constexpr int HUB_PUMP_MAX_FRAMES = 200;
// How long the close sequence waits for a terminal call that is running.
inline constexpr std::chrono::milliseconds CLOSE_TERMINAL_WAIT{5000};

// The name the engine's logger is registered under.
inline constexpr std::string_view ENGINE_LOGGER_NAME = "slave_safe";
// The engine's logger with the outlets `options` ask for (file, console queue, stream).
logging::LoggerPtr setup_engine_logger(const EngineOptions& options);

// What the close sequence did.
struct CloseOutcome {
    std::size_t frames_dropped = 0;
    std::size_t jobs_dropped = 0;
    // A terminal call was still running when the wait ended: the worker thread was left to
    // finish on its own and the process should end without running static destructors.
    bool terminal_call_left_running = false;
};

// Engine state for tests and benchmarks, read on the engine thread.
struct EngineSnapshot {
    SessionFlags flags;
    bool connected_mt5 = false;
    std::string session_id;
    TicketMapping mapping;
    std::vector<std::string> live_lines;
    std::string autotrading;
    Settings settings;
    std::size_t pending_opens = 0;
};

class CopyEngine {
  public:
    // Loads the settings (environment, key store, file) and the mapping; logs nothing to the
    // front until start(). Throws for a HUB_PORT that is not a whole number.
    explicit CopyEngine(EngineOptions options);
    // Runs the close sequence if nobody did.
    ~CopyEngine();

    CopyEngine(const CopyEngine&) = delete;
    CopyEngine& operator=(const CopyEngine&) = delete;

    // The settings as loaded, for the window's fields; call before start().
    const Settings& initial_settings() const { return settings_; }
    // The rules as read at construction (the Rules tab's fields), and where they live.
    const RulesRead& initial_rules() const;
    std::filesystem::path rules_path() const;

    // Starts the engine thread; logs "startup_ok".
    void start();

    // --- commands, from any thread; each runs on the engine thread in the order given ---
    void update_settings(Settings settings);
    void connect_mt5();
    void check_mt5();
    void detect_symbols();
    void connect_hub();
    void stop_hub();
    void reset_mapping();
    // Reads rules.json again now (the file was changed by hand).
    void reload_rules();
    // Checks `rules` as the file's loader does and, when they pass, writes rules.json and
    // applies it; the answer (saved, or the problem) comes back in the batch's rules_saves.
    void save_rules(std::uint64_t id, CopyRules rules);
    // Ends a tripped daily loss guard for the rest of the day.
    void resume_copying();
    // What an OPEN would become, answered through the batch's previews; nothing is sent.
    void preview_open(PreviewRequest request);
    // Connect MT5 now and, while the terminal is not attached, again every `retry_every`; a
    // failure is logged when it differs from the last one (the headless runner).
    void keep_terminal_attached(std::chrono::milliseconds retry_every);

    // The close sequence, from the front's thread: cancels queued terminal jobs and drops the
    // frames and commands not yet handled (one warning line when there were any), then on the
    // engine thread stops the hub, saves the settings, waits at most `terminal_wait` for a
    // running terminal call, detaches the terminal when it was attached, and waits (bounded) for
    // the last mapping save. Returns once the engine thread has ended. A second call does
    // nothing. `final_settings` (the front's fields as they are at the close) are what the close
    // saves: edits still waiting in the inbox are dropped with the rest.
    CloseOutcome close(std::chrono::milliseconds terminal_wait = CLOSE_TERMINAL_WAIT,
                       std::optional<Settings> final_settings = std::nullopt);
    bool closed() const { return closed_.load(); }

    ViewOutbox& view() { return view_; }
    logging::LoggerPtr logger() const { return log_; }
    const AppPaths& paths() const { return options_.paths; }
    const std::string& session_id() const { return session_id_; }

    // --- for tests and benchmarks ---
    // As if the current hub connection delivered it.
    void inject_frame(json::Json frame);
    void inject_status(std::string status);
    // Reads the engine's state on its thread (waits at most `timeout`; throws when it passes).
    EngineSnapshot inspect(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs `action` on the engine thread and waits for it.
    void run_on_engine(std::function<void()> action,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    TerminalWorker& worker() { return *worker_; }
    transport::TCPClient* client() const;
    std::size_t inbox_size() const { return inbox_->size(); }
    // Hub frames not yet handled, counted now (the state's count lags while the engine is busy).
    std::size_t queued_frames() const { return inbox_->frames(); }

  private:
    void run_loop();
    void handle_item(InboxItem& item);
    void post_command(std::function<void()> action);
    void finish_close(std::chrono::milliseconds terminal_wait, CloseOutcome& outcome);
    void publish_state();
    void save_settings_at_close();
    // The settings and their typed values, replaced together.
    void set_settings(Settings settings);

    EngineOptions options_;
    logging::LoggerPtr log_;
    ViewOutbox view_;
    // Shared with the hub client's threads and the terminal worker, which may outlive the engine
    // (a hung terminal call left behind at close).
    std::shared_ptr<EngineInbox> inbox_ = std::make_shared<EngineInbox>(options_.wall_clock);
    std::unique_ptr<secret_store::SecretStore> key_store_;
    std::unique_ptr<TerminalWorker> worker_;
    std::string session_id_;
    // The settings as texts (what settings.json keeps), and as the values the engine uses; the
    // front's last edit (engine thread).
    Settings settings_;
    SettingValues values_;

    std::atomic<bool> started_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> stop_loop_{false};

    // The parts, in the order they are made: each one is handed those made before it.
    std::unique_ptr<EngineContext> context_;
    std::unique_ptr<Rules> rules_;
    std::unique_ptr<Trades> trades_;
    std::unique_ptr<TerminalLink> terminal_;
    std::unique_ptr<HubSession> hub_;

    std::thread thread_;
    // Frames the close took from the inbox or the run, kept for their records.
    std::vector<InboxItem> dropped_at_close_;
    std::mutex close_mutex_;
};

}  // namespace copier::engine

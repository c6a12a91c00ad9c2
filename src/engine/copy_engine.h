#pragma once
// The copy engine: the hub session, the gates and routing, the trade handlers, the ticket
// mapping, the terminal actions, the status and the close sequence, on a thread of its own.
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
//
// Where each behaviour lives:
//   copy_engine.cpp      the thread, the inbox loop, settings edits, status, close sequence
//   engine_hub.cpp       Connect HUB / Stop HUB, HELLO, HELLO_ACK, frame routing
//   engine_trades.cpp    OPEN, CLOSE, MODIFY, BE, PARTIAL_CLOSE and their completions
//   engine_terminal.cpp  Connect MT5 (with mapping recovery), Check, Detect symbols, the
//                        terminal status refresh
//   engine_rules.cpp     the copy rules (rules.json) on OPENs, the hub's clock, the daily loss
//                        guard (equity reads, close_all, Resume copying), the Rules Preview

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/logger.h"
#include "engine/app_paths.h"
#include "engine/copy_rules.h"
#include "engine/engine_inbox.h"
#include "engine/engine_view.h"
#include "engine/hub_clock.h"
#include "engine/hub_events.h"
#include "engine/loss_guard.h"
#include "engine/mapping_meta.h"
#include "engine/mapping_recovery.h"
#include "engine/mapping_writer.h"
#include "engine/pair_book.h"
#include "engine/send_gate.h"
#include "engine/session_flags.h"
#include "engine/session_state.h"
#include "engine/settings.h"
#include "engine/settings_checks.h"
#include "engine/signal_record.h"
#include "engine/terminal_worker.h"
#include "engine/ticket_mapping.h"
#include "engine/trade_events.h"

namespace copier::transport {
class TCPClient;
}
namespace copier::secret_store {
class SecretStore;
}

namespace copier::engine {

// A run of the inbox loop takes at most this many statuses and frames before the front gets
// its batch.
inline constexpr int HUB_PUMP_MAX_STATUSES = 50;
inline constexpr int HUB_PUMP_MAX_FRAMES = 200;
// How often the terminal's AutoTrading permission and records are read while attached.
inline constexpr std::chrono::milliseconds TERMINAL_REFRESH_EVERY{5000};
// How long the close sequence waits for a terminal call that is running.
inline constexpr std::chrono::milliseconds CLOSE_TERMINAL_WAIT{5000};
// How often the daily loss guard has the account's equity read while copying.
inline constexpr std::chrono::milliseconds LOSS_GUARD_READ_EVERY{10000};
// At most this many OPENs wait for the terminal; beyond it the engine takes no hub frames.
inline constexpr std::size_t MAX_QUEUED_OPENS = 300;
// How often rules.json's time stamp is looked at (a file edited by hand applies without a press).
inline constexpr std::chrono::milliseconds RULES_FILE_CHECK_EVERY{2000};

struct EngineOptions {
    AppPaths paths;
    EnvLookup env = process_env;
    // The console's queue of log items; none for a front without a console.
    std::shared_ptr<logging::LogQueue> log_queue;
    // Log lines on standard output instead of standard error (the headless mode).
    bool log_to_stdout = false;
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
    const RulesRead& initial_rules() const { return initial_rules_; }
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
    transport::TCPClient* client() const { return client_.get(); }
    std::size_t inbox_size() const { return inbox_->size(); }
    // Hub frames not yet handled, counted now (the state's count lags while the engine is busy).
    std::size_t queued_frames() const { return inbox_->frames(); }

  private:
    // copy_engine.cpp
    void run_loop();
    void handle_item(InboxItem& item);
    void post_command(std::function<void()> action);
    // Removes the frames and statuses of `connection` that the run being handled took after the
    // current item; answers how many frames.
    std::size_t drop_from_run(std::uint64_t connection, std::vector<InboxItem>* dropped);
    void finish_close(std::chrono::milliseconds terminal_wait, CloseOutcome& outcome);
    void publish_state();
    void refresh_terminal_if_due();
    void notice(Notice::Kind kind, std::string title, std::string text);
    // A notice whose title and text are English templates (user_text.h).
    void notice(Notice::Kind kind, std::string title, const UserText& text);
    void save_settings_at_close();
    // The settings and their typed values, replaced together.
    void set_settings(Settings settings);
    // Refuses `use` when a field it needs holds no valid value: a line per field and one
    // notice naming them. True when refused.
    bool refused_by_settings(SettingsUse use);

    // engine_hub.cpp
    void do_connect_hub();
    void disconnect_hub(std::string_view reason);
    void handle_hub_status(std::uint64_t connection, const std::string& status);
    void handle_hub_frame(std::uint64_t connection, const json::Json& frame, WallTime received);
    void send_hello();
    void evaluate_hello_ack(const json::Json& msg);

    // engine_trades.cpp
    // Each handler fills `record` and either finishes it (a skip, a failure before the terminal)
    // or hands it, pending, to the terminal job whose completion finishes it. A handler that
    // throws leaves the record to the caller, which finishes it as failed.
    void handle_trade(const json::Json& msg, SignalRecord record);
    void handle_open(const json::Json& msg, SignalRecord& record);
    void handle_close(const json::Json& msg, SignalRecord& record);
    void handle_modify(const json::Json& msg, SignalRecord& record);
    void handle_be(const json::Json& msg, SignalRecord& record);
    void handle_partial_close(const json::Json& msg, SignalRecord& record);
    std::optional<TicketResolution> resolve_or_report(const json::Json& payload, TradeAction action,
                                                      SignalRecord& record);
    // An exit's job and its completion: copied, failed, skipped (a part too small to close) or
    // not copied (its position was gone when the job ran).
    void submit_exit_job(TradeAction action, const TicketResolution& ticket, TerminalJob job,
                         SignalRecord& record);
    // An OPEN that did not become a copy: its master ticket's exits must act on nothing.
    void remember_not_copied(const SignalRecord& open);
    // The OPEN's traded volume into its record, and why it differs from `scaled` (the log line
    // open_volume_changed and the record's reason).
    void note_open_volume(SignalRecord& record, const json::Json& detail, double scaled,
                          bool capped);
    // The record goes to the front as it stands (pending).
    void show_signal(const SignalRecord& record);
    // The record has its result: counted, shown and handed to on_signal_done.
    void finish_signal(SignalRecord record);
    // Trade frames that Stop HUB or the close dropped before they were handled: each becomes a
    // not-copied record with `reason`.
    void record_dropped_frames(std::vector<InboxItem>& frames, std::string_view reason);
    // At the close: the records still waiting for a terminal job that will never answer.
    void record_unfinished_at_close(std::string_view reason);
    // Sets the record's result from a terminal job's outcome (its times, its ticket).
    static void take_job_result(SignalRecord& record, const WorkResult& result);
    double calc_volume(double volume) const;
    void store_mapping_pair(const std::string& key, SlaveTicket ticket,
                            const std::optional<PairFacts>& facts = std::nullopt);
    void do_reset_mapping();

    // engine_rules.cpp
    void load_rules_at_start();
    // Reads rules.json when its time stamp or size changed (or when `force`), and applies it.
    void check_rules_file(bool force);
    void apply_rules(const RulesRead& read);
    void do_save_rules(std::uint64_t id, const CopyRules& rules);
    // The file check and the guard's reading when they are due; the time the loop must wake by.
    void rules_tick();
    std::chrono::steady_clock::time_point rules_wake_by(
        std::chrono::steady_clock::time_point until) const;
    // rules_invalid or loss_guard: what stops every OPEN now.
    std::optional<OpenSkip> open_blocked() const;
    // The rules on an OPEN before its job: nothing when it was skipped (the record finished).
    std::optional<OpenPlan> plan_open_rules(const Json& msg, const OpenEvent& event, double volume,
                                            SignalRecord& record);
    // The check the OPEN's job makes on the terminal before it sends; empty when none.
    std::function<std::optional<OpenSkip>()> terminal_check_for(const OpenPlan& plan) const;
    void skip_open(SignalRecord& record, const std::string& key, const OpenSkip& skip);
    // The OPEN's job: the terminal check first (when there is one), then, right before `open`,
    // `at_send` (the loss guard and the signal's age at this moment). A skip answers
    // {"skipped": {"code", "detail"}} and fails the pending slot, as a failure does.
    static TerminalJob rules_checked_open_job(std::function<std::optional<OpenSkip>()> check,
                                              std::function<std::optional<OpenSkip>()> at_send,
                                              std::shared_ptr<PendingOpenSlot> slot,
                                              TerminalJob open);
    // For the OPEN's completion: true when its job skipped it (the record is finished).
    bool open_skipped_in_job(const std::string& key, const std::shared_ptr<PendingOpenSlot>& slot,
                             SignalRecord& record, const WorkResult& result);
    void submit_guard_read();
    void close_all();
    // One record per position close_all closed (or failed to close), from its job's `row`.
    void record_guard_close(const json::Json& row, const WorkResult& result, bool closed);
    void do_preview(const PreviewRequest& request);

    // engine_terminal.cpp
    void do_connect_mt5();
    void retry_terminal_if_due();
    void report_connect_failure(std::string_view line_prefix, const std::string& message);
    void do_check_mt5();
    void do_detect_symbols();
    void submit_terminal_refresh();
    struct PositionsRead {
        std::vector<TerminalPosition> positions;
        std::optional<std::string> failure;
    };
    static PositionsRead read_positions();  // on the terminal worker
    // Stores the pairs of copies the mapping lacks (only tickets above `adopt_above`, when
    // given), logs the positions it cannot pair, or logs why nothing was done.
    void recover_mapping(const PositionsRead& read, std::optional<SlaveTicket> adopt_above);
    // Another profile of this data root whose magic number is this one's, if any.
    std::optional<std::string> profile_with_same_magic() const;

    // Submits `job` to `lane`; `completion` runs on the engine thread when it has run (never
    // when it was cancelled).
    void submit_job(TerminalJob job, std::function<void(const WorkResult&)> completion,
                    Lane lane = Lane::Front);

    EngineOptions options_;
    logging::LoggerPtr log_;
    ViewOutbox view_;
    // Shared with the hub client's threads and the terminal worker, which may outlive the engine
    // (a hung terminal call left behind at close).
    std::shared_ptr<EngineInbox> inbox_ = std::make_shared<EngineInbox>(options_.wall_clock);
    std::unique_ptr<secret_store::SecretStore> key_store_;
    std::unique_ptr<TerminalWorker> worker_;

    // Engine thread state.
    std::string session_id_;
    // The settings as texts (what settings.json keeps), and as the values the engine uses.
    Settings settings_;
    SettingValues values_;
    SessionFlags flags_;
    // The hub session as the chips show it.
    HubLink hub_link_;
    bool connected_mt5_ = false;
    std::string autotrading_status_ = "Unknown";
    // The terminal's records as the worker last read them, for HELLO.
    json::Json account_record_ = json::Json::object();
    json::Json terminal_record_ = json::Json::object();
    bool refresh_in_flight_ = false;
    std::chrono::steady_clock::time_point next_refresh_{};
    bool terminal_used_ = false;
    // keep_terminal_attached: the retry period, the next try and the last failure logged.
    std::optional<std::chrono::milliseconds> terminal_retry_;
    std::chrono::steady_clock::time_point next_terminal_try_{};
    bool connect_in_flight_ = false;
    std::optional<std::string> last_connect_failure_;
    LiveEvents live_events_;
    std::uint64_t next_signal_id_ = 0;
    // Records handed to a terminal job and not finished yet, by id.
    std::map<std::uint64_t, SignalRecord> unfinished_;
    // Final results since start, for the state's counters.
    std::size_t signals_copied_ = 0;
    std::size_t signals_failed_ = 0;
    std::size_t signals_skipped_ = 0;
    std::size_t signals_not_copied_ = 0;
    std::size_t unmapped_positions_ = 0;
    std::size_t unmapped_reports_ = 0;
    TicketMapping mapping_;
    // The master's volumes and the copy's symbol and side of each pair, and the master tickets
    // not copied (mapping.pairs.json).
    PairBook pair_book_;
    std::unique_ptr<MappingWriter> mapping_writer_;
    // Whose pairs the mapping holds (mapping.meta.json), and since when.
    std::unique_ptr<MappingGeneration> mapping_generation_;
    PendingOpens pending_opens_;
    // The copy rules in force, why the file was refused (OPENs stop while it is), what the
    // file looked like when last read, and the rules as first read.
    CopyRules rules_;
    std::optional<RulesError> rules_error_;
    RulesRead initial_rules_;
    struct FileStamp {
        bool exists = false;
        std::filesystem::file_time_type written{};
        std::uintmax_t size = 0;
        bool operator==(const FileStamp&) const = default;
    };
    std::optional<FileStamp> rules_stamp_;
    std::chrono::steady_clock::time_point next_rules_check_{};
    HubClock hub_clock_;
    // The loss guard and the signal age limit as the OPEN jobs check them, shared with the worker.
    std::shared_ptr<SendGate> send_gate_ = std::make_shared<SendGate>();
    bool guard_read_in_flight_ = false;
    std::chrono::steady_clock::time_point next_guard_read_{};
    bool guard_unreadable_logged_ = false;
    std::unique_ptr<transport::TCPClient> client_;
    // The connection of the client in use (0: none) and its "still wanted" flag. Written on the
    // engine thread; Stop HUB reads them on the presser's thread, under hub_mutex_.
    std::uint64_t hub_connection_ = 0;
    std::shared_ptr<std::atomic<bool>> client_current_;
    std::mutex hub_mutex_;
    // Frames Stop HUB dropped at the press, told in the warning line when the stop is handled.
    std::mutex dropped_at_stop_mutex_;
    std::vector<InboxItem> dropped_at_stop_;

    // The run being handled (engine thread) and the position in it: a stop also drops what its
    // connection delivered behind the item that stopped it.
    std::vector<InboxItem>* run_ = nullptr;
    std::size_t run_at_ = 0;

    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> stop_loop_{false};
    // Frames the close took from the inbox or the run, kept for their records.
    std::vector<InboxItem> dropped_at_close_;
    std::mutex close_mutex_;
};

}  // namespace copier::engine

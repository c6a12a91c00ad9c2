#pragma once
// What the engine shows to a front (the window, or the headless runner's log): the latest state,
// the live-event lines since the last hand-over and the notices that used to be dialogs.
//
// The engine thread adds to the outbox and never waits for the front: the first addition after a
// take calls the front's wake hook once, later ones only add, until the front takes the batch.
// So a burst of events costs the front one hand-over per take, whatever its length.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/copy_rules.h"
#include "engine/loss_guard.h"
#include "engine/session_state.h"
#include "engine/settings_checks.h"
#include "engine/signal_record.h"

namespace copier::engine {

// The state the chips and the status line show.
struct EngineState {
    bool connected_mt5 = false;
    bool hub_connected = false;
    bool execution_enabled = false;
    std::string autotrading = "Unknown";  // "Enabled", "Disabled" or "Unknown"
    std::size_t mapping_size = 0;
    // Terminal jobs waiting and hub frames not yet handled: what a close would drop.
    std::size_t queued_jobs = 0;
    std::size_t queued_frames = 0;
    // Trade events since start by final result (a signal counts once, when it has its result).
    std::size_t signals_copied = 0;
    std::size_t signals_failed = 0;
    std::size_t signals_skipped = 0;
    std::size_t signals_not_copied = 0;
    // The session as the chips show it (session_state.h). RETRYING: the next dial is at
    // hub_retry_at. RETRYING and REJECTED: hub_last_error says why.
    HubSessionState hub_session = HubSessionState::Off;
    std::chrono::steady_clock::time_point hub_retry_at{};
    std::string hub_last_error;
    Mt5State mt5 = Mt5State::Off;
    // Connect HUB was pressed and Stop HUB was not: a lost connection is being retried.
    bool hub_wanted = false;
    // Open positions of this magic that the last Connect MT5 could not pair with a master
    // ticket, and how many Connect MT5 runs left some (a new run with the same count still
    // tells the front).
    std::size_t unmapped_positions = 0;
    std::size_t unmapped_reports = 0;
    // A safety guard stopped copying (the mapping belongs to another account, or the daily loss
    // guard tripped).
    bool guard_tripped = false;
    // The daily loss guard's trip while it holds (the banner and Resume copying).
    std::optional<GuardTrip> loss_guard_trip;
    // Why rules.json was refused ("" while it is accepted or absent): no OPEN is copied.
    std::string rules_error;

    bool operator==(const EngineState&) const = default;
};

// A message for the trader: what a dialog box used to say, shown by the front without making
// the engine wait for anybody.
struct Notice {
    enum class Kind { Error, Warning, Info };
    Kind kind = Kind::Info;
    std::string title;
    std::string text;
    // When the text was filled from a template: the English template (%1, %2, ...) and its
    // values, so that a front can translate the template (user_text.h). Empty otherwise.
    std::string source;
    std::vector<std::string> args;
    // A press refused for the settings: the fields at fault, which the window lists under the
    // text in its own words (`text` lists them by key).
    std::vector<SettingProblem> problems;

    bool operator==(const Notice&) const = default;
};

// The answer to the Rules tab's save: written and applied, or why not (the rules' problem, or
// the write's failure).
struct RulesSaveAnswer {
    std::uint64_t id = 0;
    std::optional<RulesError> error;

    bool operator==(const RulesSaveAnswer&) const = default;
};

// One hand-over to the front.
struct ViewBatch {
    EngineState state;
    // New live-event lines, oldest first; at most the live list's length.
    std::vector<std::string> live_lines;
    std::vector<Notice> notices;
    // Trade events whose record changed since the last take, oldest first; a record appears
    // once, as it stands now (a pending one whose result came since is handed over final). A
    // record handed over pending comes again with its result: the front updates it by id.
    std::vector<SignalRecord> signals;
    // Answers to the Rules tab's Preview, oldest first.
    std::vector<PreviewAnswer> previews;
    // Answers to the Rules tab's saves, oldest first.
    std::vector<RulesSaveAnswer> rules_saves;
};

class ViewOutbox {
  public:
    // `wake` is called from the engine thread when a batch becomes pending; it must only post.
    // At most `max_live_lines` live lines and `max_signals` records wait for one take.
    explicit ViewOutbox(std::size_t max_live_lines = 200, std::size_t max_signals = 10000)
        : max_live_(max_live_lines), max_signals_(max_signals) {}

    void set_wake(std::function<void()> wake);

    // Engine thread.
    void set_state(const EngineState& state);
    void add_live_line(std::string line);
    void add_notice(Notice notice);
    // A new or changed record; replaces what is pending for the same id.
    void add_signal(SignalRecord record);
    void add_preview(PreviewAnswer answer);
    void add_rules_save(RulesSaveAnswer answer);

    // Front thread: everything added since the last take; the next addition wakes again.
    ViewBatch take();
    // The latest state, without taking anything (tests, the headless runner).
    EngineState state() const;

  private:
    void mark_pending(std::unique_lock<std::mutex>& lock);

    const std::size_t max_live_;
    const std::size_t max_signals_;
    mutable std::mutex mutex_;
    std::function<void()> wake_;
    EngineState state_;
    std::deque<std::string> live_;
    std::vector<Notice> notices_;
    std::deque<SignalRecord> signals_;
    // Where each waiting record sits: its position is the value less signals_base_.
    std::unordered_map<std::uint64_t, std::uint64_t> signal_at_;
    std::uint64_t signals_base_ = 0;
    std::vector<PreviewAnswer> previews_;
    std::vector<RulesSaveAnswer> rules_saves_;
    bool pending_ = false;
};

}  // namespace copier::engine

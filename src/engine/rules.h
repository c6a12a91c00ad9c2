#pragma once
// The copy rules on the engine thread: rules.json read at start, when its time stamp changes
// and when the Rules tab saves it; the rules an OPEN meets (exits never meet them); the hub's
// clock for the age of a signal; the daily loss guard with its equity reads and Resume copying;
// the Rules tab's Preview. Every terminal call runs on the worker.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "engine/copy_rules.h"
#include "engine/engine_context.h"
#include "engine/hub_clock.h"
#include "engine/send_gate.h"
#include "engine/trade_events.h"

namespace copier::engine {

// How often rules.json's time stamp is looked at (a file edited by hand applies without a press).
inline constexpr std::chrono::milliseconds RULES_FILE_CHECK_EVERY{2000};

// A check an OPEN's job makes on the terminal; nothing when the OPEN may go.
using OpenCheck = std::function<std::optional<OpenSkip>()>;

class Rules {
  public:
    // `close_copies` is what a tripped guard whose action is close_all does (the copies are
    // Trades').
    Rules(EngineContext& ctx, std::function<void()> close_copies);

    std::filesystem::path path() const;
    // Reads rules.json the first time; the result is what initial() answers.
    void load_at_start();
    const RulesRead& initial() const { return initial_; }
    // Reads rules.json when its time stamp or size changed (or when `force`), and applies it.
    void check_file(bool force);
    // Checks `rules` as the file's loader does and, when they pass, writes rules.json and
    // applies it; the answer (saved, or the problem) goes to the batch's rules_saves.
    void save(std::uint64_t id, const CopyRules& rules);

    // rules_invalid or loss_guard: what stops every OPEN now.
    std::optional<OpenSkip> open_blocked() const;
    // The rules on an OPEN before its job, with `volume` already scaled: its local symbol, the
    // cap, and a skip when one applies (open_blocked included).
    OpenPlan plan_open(const json::Json& msg, const OpenEvent& event, double volume) const;
    // The check the OPEN's job makes on the terminal before it sends; empty when none.
    OpenCheck terminal_check(const OpenPlan& plan) const;
    // The check right before the OPEN's order goes out: the loss guard and the signal's age at
    // that moment (the guard may have tripped and the signal grown old while it waited).
    OpenCheck send_check(const json::Json& msg) const;

    // A HELLO_ACK or PING: the hub's clock, for the age of its signals.
    void observe_hub_clock(const json::Json& msg, WallTime received);
    // A trade frame: one stamped earlier than the trade frame before it tells that the hub's
    // clock stepped back (HubClock::observe_trade), logged with the frame's `event`.
    void observe_trade_stamp(const json::Json& msg, WallTime received, std::string_view event);
    // A new hub connection: the last one's trade stamps say nothing about this one's.
    void new_hub_connection() { hub_clock_.new_connection(); }

    // The file check and the guard's reading when they are due (the guard reads only while
    // copying: `attached`, with Execution on); the time the loop must wake by.
    void tick(bool attached);
    std::chrono::steady_clock::time_point wake_by(std::chrono::steady_clock::time_point until,
                                                  bool attached) const;
    // Ends a tripped daily loss guard for the rest of the day.
    void resume();
    // What an OPEN would become, answered through the batch's previews; nothing is sent.
    void preview(const PreviewRequest& request, bool attached);

    const std::optional<RulesError>& error() const { return error_; }
    std::optional<GuardTrip> guard_trip() const { return send_gate_->trip(); }

  private:
    void apply(const RulesRead& read);
    void submit_guard_read();

    EngineContext& ctx_;
    const std::function<void()> close_copies_;
    // The copy rules in force, why the file was refused (OPENs stop while it is), what the
    // file looked like when last read, and the rules as first read.
    CopyRules rules_;
    std::optional<RulesError> error_;
    RulesRead initial_;
    struct FileStamp {
        bool exists = false;
        std::filesystem::file_time_type written{};
        std::uintmax_t size = 0;
        bool operator==(const FileStamp&) const = default;
    };
    std::optional<FileStamp> stamp_;
    std::chrono::steady_clock::time_point next_check_{};
    HubClock hub_clock_;
    // The loss guard and the signal age limit as the OPEN jobs check them, shared with the worker.
    std::shared_ptr<SendGate> send_gate_ = std::make_shared<SendGate>();
    bool guard_read_in_flight_ = false;
    std::chrono::steady_clock::time_point next_guard_read_{};
    bool guard_unreadable_logged_ = false;
};

}  // namespace copier::engine

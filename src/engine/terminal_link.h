#pragma once
// The terminal link: Connect MT5 (with the recovery of missing pairs), Check, Detect symbols,
// the retries of Connect MT5 while the terminal is away (the headless runner), and the periodic
// read of what the status and HELLO show of the terminal. Every terminal call runs on the
// terminal worker; the engine thread only submits and reads results.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "engine/engine_context.h"
#include "engine/mapping_recovery.h"
#include "engine/trades.h"

namespace copier::engine {

// How often the terminal's AutoTrading permission and records are read while attached.
inline constexpr std::chrono::milliseconds TERMINAL_REFRESH_EVERY{5000};

// What the status and HELLO show of the terminal, read on the worker: the account's and the
// terminal's records as the terminal's library gives them (HELLO carries them as they are).
struct TerminalView {
    json::Json account = json::Json::object();
    json::Json terminal = json::Json::object();
    std::optional<bool> trade_allowed;  // nothing when the query failed
};

// The open positions as recovery reads them, or why they could not be read.
struct PositionsRead {
    std::vector<TerminalPosition> positions;
    std::optional<std::string> failure;
};

class TerminalLink {
  public:
    TerminalLink(EngineContext& ctx, Trades& trades);

    void connect();
    void check();
    void detect_symbols();
    // Connect now and, while the terminal is not attached, again every `retry_every`; a failure
    // is logged when it differs from the last one.
    void keep_attached(std::chrono::milliseconds retry_every);
    // The periodic read and the retry when they are due.
    void tick();
    // The time the loop must wake by for them.
    std::chrono::steady_clock::time_point wake_by(
        std::chrono::steady_clock::time_point until) const;

    bool attached() const { return attached_; }
    // Reset mapping ended a block of copying: the terminal gate opens again.
    void reopen() { attached_ = true; }
    const std::string& autotrading() const { return autotrading_; }
    // The records the worker read last (empty objects while not attached).
    const json::Json& account_record() const { return account_record_; }
    const json::Json& terminal_record() const { return terminal_record_; }
    std::size_t unmapped_positions() const { return unmapped_positions_; }
    std::size_t unmapped_reports() const { return unmapped_reports_; }

  private:
    // Sets the next try after a failed or refused attempt; true when `reason` is to be told
    // (always without retries; while retrying, when it differs from the last one told).
    bool connect_failure_is_new(const std::string& reason);
    void report_connect_failure(std::string_view line_prefix, const std::string& message);
    void submit_refresh();
    // Stores the pairs of copies the mapping lacks (only tickets above `adopt_above`, when
    // given), logs the positions it cannot pair, or logs why nothing was done.
    void recover_mapping(const PositionsRead& read, std::optional<SlaveTicket> adopt_above);
    // Another profile of this data root whose magic number is this one's, if any.
    std::optional<std::string> profile_with_same_magic() const;

    EngineContext& ctx_;
    Trades& trades_;
    bool attached_ = false;
    std::string autotrading_ = "Unknown";
    // The terminal's records as the worker last read them, for HELLO.
    json::Json account_record_ = json::Json::object();
    json::Json terminal_record_ = json::Json::object();
    bool refresh_in_flight_ = false;
    std::chrono::steady_clock::time_point next_refresh_{};
    // keep_attached: the retry period, the next try and the last failure logged.
    std::optional<std::chrono::milliseconds> retry_;
    std::chrono::steady_clock::time_point next_try_{};
    bool connect_in_flight_ = false;
    std::optional<std::string> last_connect_failure_;
    std::size_t unmapped_positions_ = 0;
    std::size_t unmapped_reports_ = 0;
};

}  // namespace copier::engine

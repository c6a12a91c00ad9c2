#pragma once
// The terminal adapter: the only code that calls the terminal integration library.
//
// Every call into the library is made under one process-wide terminal lock, together with the
// last_error query that reports a failure of that very call. The lock is never held across two
// calls, across logging or across a whole operation, so a query from another thread may come
// between the steps of a trade operation but never inside a library call.
//
// Every operation except shutdown (and find_symbol_variants with an empty base) first checks
// that the library is available. Failures are raised as copier::Error (RuntimeError, or
// ValueError for a refused argument) carrying their message text; nothing else leaves the
// adapter. Every `logger` is optional: without one, nothing is logged.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logger.h"
#include "mt5/terminal_backend.h"
#include "mt5/terminal_library.h"

namespace copier::mt5 {

using logging::LoggerPtr;

// One open position.
struct PositionInfo {
    std::uint64_t ticket = 0;
    std::string symbol;
    double volume = 0.0;
    std::string type;  // "BUY" or "SELL"
    double price_open = 0.0;
    double sl = 0.0;
    double tp = 0.0;
    std::int64_t magic = 0;
    std::string comment;

    bool operator==(const PositionInfo&) const = default;
};

// --- session and queries ---

// The library, or a RuntimeError with the reason it is unavailable.
std::shared_ptr<TerminalLibrary> ensure_mt5();

// Detaches, then attaches to the default terminal or the one at `terminal_path`; with an
// expected login, also checks the account the terminal is logged in to. False when the terminal
// fails to initialize.
bool connect(const LoggerPtr& logger = nullptr,
             const std::optional<std::string>& terminal_path = std::nullopt,
             const std::optional<std::string>& expected_login = std::nullopt);

// Detaches; nothing when the library is unavailable or was never loaded.
void shutdown();

Json account_info();
// The terminal record, or the empty record when the terminal gives none.
Json terminal_info();
// Whether the terminal allows algorithmic trading (true when it does not say).
bool terminal_trade_allowed();
// The names of every symbol the terminal knows, in its order; empty when it gives none.
std::vector<std::string> list_symbol_names();
// Symbol names whose upper-case form contains the trimmed, upper-cased base.
std::vector<std::string> find_symbol_variants(const std::optional<std::string>& base_symbol);
// Every open position, by ticket.
std::map<std::uint64_t, PositionInfo> positions_snapshot();
// The open position `ticket`; nothing when the terminal has no such position. Throws when the
// terminal cannot be asked.
std::optional<PositionInfo> position_of(std::uint64_t ticket);

// --- symbols, volumes, filling modes ---

std::string symbol_fix(std::string_view symbol, std::string_view prefix = "",
                       std::string_view suffix = "");
// Makes sure the terminal knows `symbol` and shows it in its symbol list.
void ensure_symbol(const std::string& symbol, const LoggerPtr& logger = nullptr);
double normalize_volume(const std::string& symbol, double volume);
// The symbol's record (volume limits and the rest) as the terminal gives it; nothing when the
// terminal does not know the symbol.
std::optional<Json> symbol_record(const std::string& symbol);
std::vector<int> best_filling_modes(const std::string& symbol);

// --- trade operations ---

inline constexpr std::string_view OPEN_COMMENT = "MT5_COPIER_SLAVE";

// What an opening was priced and filled at, for the copy's history: the tick price the request
// was sent at, the price the terminal's answer reports (absent when it reports none), and the
// symbol's point (absent when the terminal gives neither `point` nor `digits`).
// The volumes: what was sent after fitting the symbol's limits (and why it differs from the
// volume asked for: "volume_min", "volume_max", "volume_step"), and what the answer reports as
// filled (absent when it reports none).
struct OpenFill {
    std::optional<double> request_price;
    std::optional<double> fill_price;
    std::optional<double> point;
    std::optional<double> sent_volume;
    std::string volume_reason;
    std::optional<double> filled_volume;
};

// Opens a market position carrying `magic` and `comment`; answers the new order's ticket, else
// the deal's, else 0.
//
// Opening, closing and partial closing try one filling mode after another. An attempt that
// answers nothing, or raises, may still have been carried out (the answer lost on the way), so
// the terminal is read before anything is sent again: an open position with this magic,
// comment and symbol, opened at most 120 s before the tick the order was priced at, is this
// copy (only a comment that names a master ticket can tell it apart: with the bare comment the
// operation fails at once); a closed position, or one whose volume dropped by the part, is
// done. Each of these logs a warning. Only a state showing that nothing happened lets the next
// mode go; a state that cannot be read, or that fits neither, fails with "outcome unknown".
std::uint64_t open_market(const std::string& symbol, const std::string& side, double volume,
                          double sl, double tp, std::int64_t magic, std::string_view prefix = "",
                          std::string_view suffix = "", const LoggerPtr& logger = nullptr,
                          std::string_view comment = OPEN_COMMENT, OpenFill* fill = nullptr);
void modify_sltp(std::uint64_t position_ticket, double sl, double tp,
                 const LoggerPtr& logger = nullptr);
void set_break_even(std::uint64_t position_ticket, const LoggerPtr& logger = nullptr);
void close_position(std::uint64_t position_ticket, const LoggerPtr& logger = nullptr);
void partial_close(std::uint64_t position_ticket, double volume_to_close,
                   const LoggerPtr& logger = nullptr);

// The result of the latest closing deal (entry out, or out by) of the position: its profit with
// its commission, swap and fee. Absent when the terminal keeps no such deal or cannot be asked;
// never throws (the copy is done whatever its history says).
std::optional<double> closing_profit(std::uint64_t position_ticket);

// The terminal lock. Exposed so that tests can check that it is held during library calls and
// released around logging; the adapter's callers never need it.
std::mutex& terminal_lock();

}  // namespace copier::mt5

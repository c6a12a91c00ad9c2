#pragma once
// What the terminal adapter needs of the terminal integration library: the operations it calls,
// the constants it uses by name, and the shape of their answers.
//
// Records (account, terminal, symbol, tick, position, trade result) are JSON objects under the
// terminal's own field names; a field the terminal does not report is missing from the object.
// An operation that fails answers "absent" (an empty optional); last_error() then describes
// that failure. Implementations need not be thread-safe: the adapter calls them one at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace copier::mt5 {

using Json = json::Json;

// Numeric values of the library's named constants. The defaults are the platform's documented
// values. The filling modes may be missing from a given library build, so they are optional.
struct LibraryConstants {
    int TRADE_ACTION_DEAL = 1;
    int TRADE_ACTION_SLTP = 6;
    int ORDER_TYPE_BUY = 0;
    int ORDER_TYPE_SELL = 1;
    int ORDER_TIME_GTC = 0;
    std::optional<int> ORDER_FILLING_FOK = 0;
    std::optional<int> ORDER_FILLING_IOC = 1;
    std::optional<int> ORDER_FILLING_RETURN = 2;
    int TRADE_RETCODE_PLACED = 10008;
    int TRADE_RETCODE_DONE = 10009;
    int TRADE_RETCODE_DONE_PARTIAL = 10010;
    int POSITION_TYPE_BUY = 0;
};

class TerminalLibrary {
  public:
    virtual ~TerminalLibrary() = default;

    // Attaches to a terminal: the default installation, or the one whose executable is `path`.
    virtual bool initialize(const std::optional<std::string>& path) = 0;
    // Detaches; harmless when not attached.
    virtual void shutdown() = 0;
    // Printable description of the last failure, e.g. "(-10004, 'No IPC connection')".
    virtual std::string last_error() = 0;

    virtual std::optional<Json> account_info() = 0;
    virtual std::optional<Json> terminal_info() = 0;
    virtual std::optional<std::vector<Json>> symbols_get() = 0;
    virtual std::optional<Json> symbol_info(const std::string& symbol) = 0;
    virtual bool symbol_select(const std::string& symbol, bool enable) = 0;
    virtual std::optional<Json> symbol_info_tick(const std::string& symbol) = 0;
    // All open positions, or only the one with `ticket`. Empty when none, absent on failure.
    virtual std::optional<std::vector<Json>> positions_get(
        const std::optional<std::uint64_t>& ticket) = 0;
    // Absent when the request could not be sent; otherwise the trade result, with at least
    // `retcode`, `order`, `deal` and `comment` from a well-behaved terminal.
    virtual std::optional<Json> order_send(const Json& request) = 0;
    // The deals of the position `position` from the account's history (entry, closing, partial
    // closing), each with at least `ticket`, `entry`, `volume`, `price` and `profit`; empty when
    // none, absent on failure. A library that keeps no deal history answers absent.
    virtual std::optional<std::vector<Json>> history_deals_get(std::uint64_t position) {
        (void)position;
        return std::nullopt;
    }

    virtual const LibraryConstants& constants() const = 0;
};

}  // namespace copier::mt5

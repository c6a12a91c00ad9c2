#pragma once
// A simulated terminal behind the TerminalLibrary interface: an account, a terminal record,
// symbols with lot limits, filling modes and prices, and open positions, all in memory.
//
// A market deal fills at the request's price. Without `position` it opens a position whose
// ticket is the answer's `order` (the deal gets a ticket of its own); with `position` it closes
// that position or reduces its volume. An SLTP request sets a position's levels. Failures answer
// as the real library does: no result, and last_error() describing why, as "(code, 'text')".
//
// Configuration (a JSON object; every member optional):
//   "account", "terminal": the records as they stand, or null for "no record";
//   "initialize": false makes initialize fail;
//   "symbols": [{"name": ..., <record fields>, "fillings": [modes accepted], "bid", "ask"}];
//      a symbol without bid and ask has no tick, one without "fillings" accepts every mode;
//      "fill_shift": a price added to every fill of the symbol (a broker's slippage);
//   "positions": [{"ticket": ..., <position fields>}];
//   "answers": [{"symbol", "type_filling", "position", "action": what a request must match,
//                each when given; "retcode", "comment", "order", "deal": the reply, or
//                "result": a whole reply object or null for no result; "raise": a text that
//                order_send throws instead of answering; "times": uses, 1 default;
//                "execute": true carries the request out before the scripted reply, as a
//                terminal that executes an order and loses its answer}].
// Without "execute" a scripted reply only answers: it changes no position. A position opened
// by a deal has "time", the opening's seconds since 1970 (the machine's clock). Every deal is
// kept in a deal history (history_deals_get): an opening deal with entry 0, a closing or
// reducing one with entry 1 and the profit of the closed part (price difference times volume
// times the symbol's trade_contract_size, 100000 when it has none).
//
// Thread-safe: every operation takes the simulator's own lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mt5/terminal_library.h"

namespace copier::mt5 {

class SimTerminal : public TerminalLibrary {
  public:
    using OrderSendHook = std::function<void(const Json& request)>;

    // A demo account with EURUSD, GBPUSD, USDJPY and XAUUSD.
    SimTerminal();
    // Throws ValueError naming the member that does not fit.
    explicit SimTerminal(const Json& config);
    // Reads and applies a configuration file; throws RuntimeError naming the file and the reason.
    static std::shared_ptr<SimTerminal> from_file(const std::string& path);
    // The configuration of the demo terminal.
    static Json default_config();

    bool initialize(const std::optional<std::string>& path) override;
    void shutdown() override;
    std::string last_error() override;
    std::optional<Json> account_info() override;
    std::optional<Json> terminal_info() override;
    std::optional<std::vector<Json>> symbols_get() override;
    std::optional<Json> symbol_info(const std::string& symbol) override;
    bool symbol_select(const std::string& symbol, bool enable) override;
    std::optional<Json> symbol_info_tick(const std::string& symbol) override;
    std::optional<std::vector<Json>> positions_get(
        const std::optional<std::uint64_t>& ticket) override;
    std::optional<Json> order_send(const Json& request) override;
    std::optional<std::vector<Json>> history_deals_get(std::uint64_t position) override;
    const LibraryConstants& constants() const override { return constants_; }

    // Every request order_send received, in order.
    std::vector<Json> requests() const;
    void clear_requests();
    // The open positions, oldest first.
    std::vector<Json> positions() const;
    bool attached() const;
    // Called with each request as order_send receives it, outside the simulator's lock.
    void set_order_send_hook(OrderSendHook hook);
    // Tests change the account, the positions and a symbol while the terminal is in use:
    // `members` are set on the account record (equity, balance, ...); the positions are replaced
    // (as the configuration's "positions"); `members` are set on the symbol's record
    // (volume_min, volume_step, volume_max, ...). Throw ValueError for what does not fit.
    void update_account(const Json& members);
    void replace_positions(const Json& positions);
    void update_symbol(const std::string& name, const Json& members);
    // Keeps the account, the positions and the ticket counter in the file at `path`, as a
    // terminal keeps them while the application restarts: takes them from the file when it
    // exists, and rewrites it (atomic replace) after every trade that changed them, before
    // order_send answers. Throws RuntimeError naming the file when it cannot be read or does
    // not fit; a failed rewrite makes that order_send throw the same way.
    void keep_state_in(const std::string& path);

  private:
    struct Symbol {
        Json record;
        std::optional<std::vector<std::int64_t>> fillings;
        std::optional<Json> tick;
        double fill_shift = 0.0;
    };
    struct Answer {
        Json match;                  // members a request must equal
        std::optional<Json> result;  // absent: no result at all
        std::optional<std::string> raise;
        bool execute = false;
        std::int64_t remaining = 1;
    };

    std::optional<Json> fail(int code, const std::string& text);
    void succeed();
    std::uint64_t next_ticket() { return next_ticket_++; }
    Symbol* find_symbol(const std::string& name);
    std::vector<Json>::iterator find_position(std::uint64_t ticket);
    // The first scripted answer that matches and still has uses left, or null.
    Answer* scripted_answer(const Json& request);
    // Validates and takes `positions`; the ticket counter moves past their tickets.
    void set_positions(const Json& positions);
    void save_state();
    // The reply of a request that went through; a done one is saved first.
    Json saved(Json reply);
    // Does what a request asks, as an unscripted order_send does, and answers its reply.
    Json carry_out(const Json& request);
    Json deal(const Json& request);
    Json sltp(const Json& request);
    Json reply(int retcode, const std::string& comment, std::uint64_t order = 0,
               std::uint64_t deal = 0, double volume = 0.0, double price = 0.0) const;

    LibraryConstants constants_;
    mutable std::mutex mutex_;
    bool attached_ = false;
    bool initialize_ok_ = true;
    int error_code_ = 1;
    std::string error_text_ = "Success";
    std::optional<Json> account_;
    std::optional<Json> terminal_;
    std::vector<std::string> symbol_order_;
    std::map<std::string, Symbol> symbols_;
    std::vector<Json> positions_;
    std::vector<Json> deals_;
    std::vector<Answer> answers_;
    std::vector<Json> requests_;
    std::uint64_t next_ticket_ = 100001;
    OrderSendHook hook_;
    std::string state_path_;  // empty: nothing is kept
};

}  // namespace copier::mt5

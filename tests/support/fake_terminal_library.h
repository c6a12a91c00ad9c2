#pragma once
// A scriptable stand-in for the terminal integration library: each operation answers what the
// test put in its fields, and every call and every trade request is recorded.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5/terminal_library.h"

namespace copier::testutil {

class FakeTerminalLibrary : public mt5::TerminalLibrary {
  public:
    using Json = mt5::Json;

    // --- answers (set them before the adapter calls in) ---
    bool initialize_result = true;
    std::string error = "(-1, 'fake failure')";
    std::optional<Json> account = Json{{"login", 12345}, {"server", "Fake-Server"}};
    std::optional<Json> terminal = Json{{"trade_allowed", true}};
    std::optional<std::vector<Json>> symbols = std::vector<Json>{};
    std::map<std::string, Json> symbol_records;  // symbol_info; a missing name answers absent
    bool select_result = true;
    std::map<std::string, Json> ticks;  // symbol_info_tick; missing: absent
    std::optional<std::vector<Json>> positions = std::vector<Json>{};  // absent: failure
    // positions_get answers every position, whatever ticket it was asked for.
    bool ignores_ticket_filter = false;
    // order_send answers, used one per request; once used up, every request is done with
    // order and deal 0.
    std::deque<std::optional<Json>> order_answers;
    mt5::LibraryConstants consts;
    // Runs at the start of every call with the call's name, e.g. to look at the terminal lock.
    std::function<void(const std::string& call)> on_call;

    // Adds a symbol record and its tick (when bid and ask are given).
    void add_symbol(const Json& record, std::optional<double> bid = std::nullopt,
                    std::optional<double> ask = std::nullopt);
    // A trade result with the given fields.
    static Json result(int retcode, const std::string& comment = "", std::uint64_t order = 0,
                       std::uint64_t deal = 0);

    // --- what happened ---
    // One entry a call: "initialize", "initialize(path)", "shutdown", "last_error",
    // "symbol_info(EURUSD)", "positions_get(7)", "order_send", ...
    std::vector<std::string> calls() const;
    std::size_t count(std::string_view call) const;
    std::vector<Json> requests() const;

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
    const mt5::LibraryConstants& constants() const override { return consts; }

  private:
    void note(std::string call);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<Json> requests_;
};

}  // namespace copier::testutil

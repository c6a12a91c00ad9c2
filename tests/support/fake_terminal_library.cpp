/*
 * Answers terminal operations from fields the test fills in and records what was asked. The
 * operations defined here first pass their name, and for some their argument, to note, then return
 * a copy of a field or look the symbol up in a map. The mutex guards the two records, and
 * order_send also holds it while taking from order_answers. The other answer fields are read
 * without it, so they must not change while calls are running.
 */
#include "support/fake_terminal_library.h"

#include <algorithm>

namespace copier::testutil {

void FakeTerminalLibrary::add_symbol(const Json& record, std::optional<double> bid,
                                     std::optional<double> ask) {
    const std::string name = record.at("name").get<std::string>();
    symbol_records[name] = record;
    // One price alone stores no tick, so symbol_info_tick keeps answering as before for that name.
    if (bid && ask) ticks[name] = Json{{"bid", *bid}, {"ask", *ask}};
    // Absent symbols, a scripted failure of symbols_get, stay absent. Adding a name twice replaces
    // its map entry but lists it twice here.
    if (symbols) symbols->push_back(record);
}

FakeTerminalLibrary::Json FakeTerminalLibrary::result(int retcode, const std::string& comment,
                                                      std::uint64_t order, std::uint64_t deal) {
    return Json{{"retcode", retcode}, {"deal", deal}, {"order", order}, {"comment", comment}};
}

void FakeTerminalLibrary::note(std::string call) {
    // Runs before the lock is taken, so the callback may itself use calls() or count(); the
    // current call is not in the record yet.
    if (on_call) on_call(call);
    std::lock_guard hold(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> FakeTerminalLibrary::calls() const {
    std::lock_guard hold(mutex_);
    return calls_;
}

std::size_t FakeTerminalLibrary::count(std::string_view call) const {
    std::lock_guard hold(mutex_);
    // Whole entries are compared: "symbol_info" does not count "symbol_info(EURUSD)".
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
}

std::vector<FakeTerminalLibrary::Json> FakeTerminalLibrary::requests() const {
    std::lock_guard hold(mutex_);
    return requests_;
}

bool FakeTerminalLibrary::initialize(const std::optional<std::string>& path) {
    note(path ? "initialize(" + *path + ")" : "initialize");
    return initialize_result;
}

void FakeTerminalLibrary::shutdown() {
    note("shutdown");
}

std::string FakeTerminalLibrary::last_error() {
    note("last_error");
    return error;
}

std::optional<FakeTerminalLibrary::Json> FakeTerminalLibrary::account_info() {
    note("account_info");
    return account;
}

std::optional<FakeTerminalLibrary::Json> FakeTerminalLibrary::terminal_info() {
    note("terminal_info");
    return terminal;
}

std::optional<std::vector<FakeTerminalLibrary::Json>> FakeTerminalLibrary::symbols_get() {
    note("symbols_get");
    return symbols;
}

std::optional<FakeTerminalLibrary::Json> FakeTerminalLibrary::symbol_info(
    const std::string& symbol) {
    note("symbol_info(" + symbol + ")");
    const auto it = symbol_records.find(symbol);
    if (it == symbol_records.end()) return std::nullopt;
    return it->second;
}

bool FakeTerminalLibrary::symbol_select(const std::string& symbol, bool enable) {
    note("symbol_select(" + symbol + (enable ? ", true)" : ", false)"));
    return select_result;
}

std::optional<FakeTerminalLibrary::Json> FakeTerminalLibrary::symbol_info_tick(
    const std::string& symbol) {
    note("symbol_info_tick(" + symbol + ")");
    const auto it = ticks.find(symbol);
    if (it == ticks.end()) return std::nullopt;
    return it->second;
}

std::optional<std::vector<FakeTerminalLibrary::Json>> FakeTerminalLibrary::positions_get(
    const std::optional<std::uint64_t>& ticket) {
    note(ticket ? "positions_get(" + std::to_string(*ticket) + ")" : "positions_get");
    // An absent list is returned as it is, so a scripted failure stays a failure even when a
    // ticket is given.
    if (!positions || !ticket || ignores_ticket_filter) return positions;
    std::vector<Json> found;
    for (const Json& p : *positions) {
        // Records that are no objects or have no ticket are passed over. With tickets 7 and 9,
        // asking for 7 gives one record and asking for 8 gives an empty list, which is not the
        // absent answer of a failure.
        if (p.is_object() && p.contains("ticket") && p["ticket"] == *ticket) found.push_back(p);
    }
    return found;
}

std::optional<FakeTerminalLibrary::Json> FakeTerminalLibrary::order_send(const Json& request) {
    // Must come before the lock below, because note takes the same non-recursive mutex.
    note("order_send");
    std::optional<Json> answer = result(consts.TRADE_RETCODE_DONE, "done");
    std::lock_guard hold(mutex_);
    requests_.push_back(request);
    // A queued absent value counts as an answer and replaces the default. With two answers queued,
    // the third request gets the default result.
    if (!order_answers.empty()) {
        answer = order_answers.front();
        order_answers.pop_front();
    }
    return answer;
}

}  // namespace copier::testutil

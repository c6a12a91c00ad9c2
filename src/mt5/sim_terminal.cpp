/*
 * Stands in for the trading terminal in memory, answering the library's calls from a JSON
 * configuration of account, symbols, positions and scripted answers. Data calls fail with a
 * connection error until initialize() has succeeded, and each leaves a code and text for
 * last_error(). order_send() records the request, runs the hook, then gives either the first
 * matching scripted answer or the outcome of carry_out(), which opens, closes or changes positions
 * and adds to the deal history. An executed request is also written to the state file once
 * keep_state_in() has named one. One mutex guards the shared state, and the private helpers count
 * on their caller to hold it.
 */
#include "mt5/sim_terminal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "mt5/volume_rules.h"

namespace copier::mt5 {

namespace {

// Codes of the library's own failures (last_error), and trade retcodes the simulator answers.
constexpr int RES_S_OK = 1;
constexpr int RES_E_FAIL = -1;
constexpr int RES_E_INVALID_PARAMS = -2;
constexpr int RES_E_NOT_FOUND = -4;
constexpr int RES_E_INTERNAL_FAIL_SEND = -10001;
constexpr int RES_E_INTERNAL_FAIL_INIT = -10003;
constexpr int RES_E_INTERNAL_FAIL_CONNECT = -10004;

constexpr int POSITION_TYPE_SELL = 1;
constexpr int TRADE_RETCODE_INVALID = 10013;
constexpr int TRADE_RETCODE_INVALID_VOLUME = 10014;
constexpr int TRADE_RETCODE_INVALID_PRICE = 10015;
constexpr int TRADE_RETCODE_INVALID_FILL = 10030;
constexpr int TRADE_RETCODE_POSITION_CLOSED = 10036;

// Volumes closer than this count as equal (lots carry at most 8 decimals).
constexpr double VOLUME_EPSILON = 1e-9;

// Being noreturn, it lets callers use a value straight after the check that guards it.
[[noreturn]] void bad_config(const std::string& what) {
    throw ValueError(what);
}

// A record member given as an object, or null for "no record"; absent keeps the default.
std::optional<Json> record_or_null(const Json& config, const char* key,
                                   std::optional<Json> fallback) {
    // Three cases are kept apart: an absent member takes the fallback, an explicit null means
    // there is no such record, and an object replaces the fallback as a whole. With "account":
    // null, account_info() therefore fails even on an attached terminal.
    const Json* v = json::member(config, key);
    if (!v) return fallback;
    if (v->is_null()) return std::nullopt;
    if (!v->is_object()) bad_config(std::string(key) + " must be an object or null");
    return *v;
}

// Accepts whole numbers from 0 up; -1, 5.0 and texts give no ticket. Zero passes here, so callers
// that need a positive ticket test for it themselves.
std::optional<std::uint64_t> ticket_of(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // JSON values built in C++ from a signed int are stored as signed even when positive, so they
    // need this second branch.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

// A missing member and one without a number both give 0, which callers read as "not set": no
// volume limit, no stop level, no tick value.
double number_or_zero(const Json& record, const char* key) {
    const Json* v = json::member(record, key);
    const auto n = v ? number_value(*v) : std::nullopt;
    return n.value_or(0.0);
}

// Checks a list of positions (every one with a positive ticket of its own) and answers the
// highest ticket, 0 for none.
std::uint64_t highest_ticket(const Json& positions) {
    // Changes nothing and throws on the first bad entry, so keep_state_in() can also call it
    // purely as a check.
    if (!positions.is_array()) bad_config("positions must be a list");
    std::uint64_t highest = 0;
    std::set<std::uint64_t> tickets;
    for (const Json& p : positions) {
        const Json* t = json::member(p, "ticket");
        const auto ticket = t ? ticket_of(*t) : std::nullopt;
        if (!ticket || *ticket == 0) bad_config("every position needs a positive ticket");
        // insert() reports false for a ticket already seen. Tickets must be unique because
        // find_position() stops at the first match, so a second position with that number could
        // never be reached.
        if (!tickets.insert(*ticket).second) {
            bad_config("position " + std::to_string(*ticket) + " is listed twice");
        }
        highest = std::max(highest, *ticket);
    }
    return highest;
}

// The members of a scripted answer that are compared with the request. An answer that names none
// of them matches any request object.
const std::vector<std::string> MATCH_KEYS = {"symbol", "type_filling", "position", "action"};

// The account money one lot makes when the price moves by one: a tick's value over its size, as
// the terminal reckons profit; else the contract size; else a currency pair's 100,000.
double money_per_lot_and_unit(const Json& symbol) {
    // With the default symbols, XAUUSD gives 1.0 / 0.01 = 100 and USDJPY gives 0.66 / 0.001 = 660
    // for each lot and unit of price. Both figures must be positive, which also rules out a
    // division by zero.
    const double tick_size = number_or_zero(symbol, "trade_tick_size");
    const double tick_value = number_or_zero(symbol, "trade_tick_value");
    if (tick_size > 0 && tick_value > 0) return tick_value / tick_size;
    const double contract = number_or_zero(symbol, "trade_contract_size");
    return contract > 0 ? contract : 100000.0;
}

}  // namespace

// Builds a fresh configuration on each call. The constructor also draws on it for the account,
// terminal and symbols that a given configuration leaves out.
Json SimTerminal::default_config() {
    // Contract sizes and tick values as a USD account sees them: 100,000 units a lot for
    // currencies, 100 ounces for gold; a tick's value is its size times the contract, in the
    // account's currency (for USDJPY at its demo price).
    auto symbol = [](const char* name, bool visible, int digits, double max, int filling_mode,
                     Json fillings, double bid, double ask, double contract, double tick_value) {
        // 5 digits give a point of 0.00001, which also serves as the tick size; times a contract
        // of 100,000 that makes the tick value of 1.0 passed for EURUSD.
        const double point = std::pow(10.0, -digits);
        return Json{{"name", name},
                    {"visible", visible},
                    {"digits", digits},
                    {"point", point},
                    {"volume_min", 0.01},
                    {"volume_max", max},
                    {"volume_step", 0.01},
                    {"trade_contract_size", contract},
                    {"trade_tick_size", point},
                    {"trade_tick_value", tick_value},
                    {"filling_mode", filling_mode},
                    {"fillings", std::move(fillings)},
                    {"bid", bid},
                    {"ask", ask}};
    };
    return Json{
        {"account",
         {{"login", 5001234},
          {"server", "SimBroker-Demo"},
          {"name", "Simulated Trader"},
          {"currency", "USD"},
          {"leverage", 100},
          {"trade_mode", 0},
          {"company", "Simulated Broker Ltd."},
          {"balance", 10000.0},
          {"equity", 10000.0}}},
        {"terminal",
         {{"name", "Simulated MetaTrader 5"},
          {"company", "Simulated Broker Ltd."},
          {"connected", true},
          {"trade_allowed", true},
          {"tradeapi_disabled", false},
          {"community_account", false},
          {"path", "C:\\Program Files\\Simulated MetaTrader 5"},
          {"data_path", "C:\\Users\\trader\\AppData\\Roaming\\SimTerminal"},
          {"commondata_path", "C:\\Users\\trader\\AppData\\Roaming\\SimTerminal\\Common"}}},
        {"initialize", true},
        {"symbols",
         Json::array({
             symbol("EURUSD", true, 5, 100.0, 1, {0, 1}, 1.08500, 1.08520, 100000.0, 1.0),
             // Its own filling value (3) is no single mode, and it refuses
             // RETURN: an opening there shows the retry over filling modes.
             symbol("GBPUSD", true, 5, 100.0, 3, {0, 1}, 1.26500, 1.26520, 100000.0, 1.0),
             symbol("USDJPY", false, 3, 100.0, 2, {0, 1, 2}, 151.200, 151.215, 100000.0, 0.66),
             symbol("XAUUSD", true, 2, 50.0, 2, {2}, 2350.10, 2350.45, 100.0, 1.0),
         })},
        {"positions", Json::array()},
        {"answers", Json::array()}};
}

SimTerminal::SimTerminal() : SimTerminal(default_config()) {}

// Checks the configuration while taking it in and throws at the first fault, so no half-configured
// simulator comes into being. No lock is taken, as no other thread can know the object yet.
SimTerminal::SimTerminal(const Json& config) {
    if (!config.is_object()) bad_config("the configuration must be a JSON object");
    const Json defaults = default_config();

    // A given record is not merged with the default one: an account that holds just a login has no
    // balance or currency.
    account_ = record_or_null(config, "account", defaults["account"]);
    terminal_ = record_or_null(config, "terminal", defaults["terminal"]);
    if (const Json* init = json::member(config, "initialize")) {
        if (!init->is_boolean()) bad_config("initialize must be true or false");
        initialize_ok_ = init->get<bool>();
    }

    const Json* symbols = json::member(config, "symbols");
    // A given list replaces the default symbols altogether, and an empty list leaves the simulator
    // with none.
    if (!symbols) symbols = &defaults["symbols"];
    if (!symbols->is_array()) bad_config("symbols must be a list");
    for (const Json& s : *symbols) {
        const Json* name = json::member(s, "name");
        if (!name || !name->is_string()) bad_config("every symbol needs a text name");
        const std::string n = name->get<std::string>();
        // A repeated name would stand twice in symbol_order_ while the lookup by name could hold
        // one record for it.
        if (symbols_.count(n)) bad_config("symbol " + n + " is listed twice");
        Symbol sym;
        sym.record = s;
        // These two steer how the simulator fills orders and are not part of a symbol's record, so
        // symbol_info() and symbols_get() do not show them.
        sym.record.erase("fillings");
        sym.record.erase("fill_shift");
        if (const Json* shift = json::member(s, "fill_shift")) {
            if (!shift->is_number()) bad_config("symbol " + n + ": fill_shift must be a number");
            sym.fill_shift = shift->get<double>();
        }
        // Without this member the symbol takes any filling mode, even a request that names none;
        // with an empty list it refuses each one.
        if (const Json* fillings = json::member(s, "fillings")) {
            if (!fillings->is_array()) bad_config("symbol " + n + ": fillings must be a list");
            std::vector<std::int64_t> modes;
            for (const Json& m : *fillings) {
                // A mode written as 1.0 is refused, since is_number_integer() is false for a
                // floating-point value.
                const auto mode = m.is_number_integer() ? integer_value(m) : std::nullopt;
                if (!mode) bad_config("symbol " + n + ": fillings must hold integers");
                modes.push_back(*mode);
            }
            sym.fillings = std::move(modes);
        }
        const Json* bid = json::member(s, "bid");
        const Json* ask = json::member(s, "ask");
        // Prices come as a pair or not at all. A symbol without them is still listed, but
        // symbol_info_tick() fails for it.
        if (bid || ask) {
            if (!bid || !ask || !bid->is_number() || !ask->is_number()) {
                bad_config("symbol " + n + ": bid and ask must both be numbers");
            }
            sym.tick = Json{{"bid", *bid}, {"ask", *ask}};
        }
        // Keeps the configured order, which symbols_get() follows when it lists the records.
        symbol_order_.push_back(n);
        symbols_.emplace(n, std::move(sym));
    }

    // This also lifts the ticket counter above the highest configured ticket, so new orders cannot
    // collide with these positions.
    if (const Json* positions = json::member(config, "positions")) set_positions(*positions);

    if (const Json* answers = json::member(config, "answers")) {
        if (!answers->is_array()) bad_config("answers must be a list");
        for (const Json& a : *answers) {
            if (!a.is_object()) bad_config("every answer must be an object");
            Answer answer;
            answer.match = Json::object();
            // Members outside MATCH_KEYS are left out of the match, so a condition on, say,
            // "volume" has no effect on which requests the answer serves.
            for (const auto& key : MATCH_KEYS) {
                if (const Json* v = json::member(a, key)) answer.match[key] = *v;
            }
            // The number of requests this answer serves before it is passed over. 0 switches it
            // off from the start.
            if (const Json* times = json::member(a, "times")) {
                const auto n = times->is_number_integer() ? integer_value(*times) : std::nullopt;
                if (!n || *n < 0) bad_config("answer times must be a whole number, 0 or more");
                answer.remaining = *n;
            }
            // When true, the request really changes positions and deals although the caller sees
            // the scripted outcome.
            if (const Json* execute = json::member(a, "execute")) {
                if (!execute->is_boolean()) bad_config("answer execute must be true or false");
                answer.execute = execute->get<bool>();
            }
            // The outcome is chosen in a fixed order: "raise" wins over "result", and "result"
            // over the short form with "retcode".
            if (const Json* raise = json::member(a, "raise")) {
                if (!raise->is_string()) bad_config("answer raise must be a text");
                answer.raise = raise->get<std::string>();
                answer.result.reset();
            } else if (const Json* result = json::member(a, "result")) {
                if (!result->is_null() && !result->is_object()) {
                    bad_config("answer result must be an object or null");
                }
                if (result->is_object()) answer.result = *result;
            } else {
                const Json* retcode = json::member(a, "retcode");
                if (!retcode || !retcode->is_number_integer()) {
                    bad_config("an answer needs an integer retcode, or a result");
                }
                // The short form is filled up to a whole reply: {"retcode": 10030} alone gives
                // deal 0, order 0, volume and price 0.0 and an empty comment.
                Json r{{"retcode", *retcode},
                       {"deal", a.value("deal", Json(0))},
                       {"order", a.value("order", Json(0))},
                       {"volume", 0.0},
                       {"price", 0.0},
                       {"comment", a.value("comment", Json(""))}};
                answer.result = std::move(r);
            }
            answers_.push_back(std::move(answer));
        }
    }
}

// Failures to open, read, parse or accept the configuration all come out as a RuntimeError that
// starts with the path.
std::shared_ptr<SimTerminal> SimTerminal::from_file(const std::string& path) {
    auto failure = [&](const std::string& reason) {
        return RuntimeError("MT5 simulator config " + path + ": " + reason);
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) throw failure(std::string("cannot open file (") + std::strerror(errno) + ")");
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file is not caught here: copying nothing marks the text stream as failed, not the
    // input, so the empty text goes on to the parser.
    if (in.bad()) throw failure("cannot read file");
    try {
        return std::make_shared<SimTerminal>(json::parse(text.str()));
    } catch (const std::exception& e) {
        throw failure(e.what());
    }
}

// For callers that hold the mutex, and for the constructor. The check comes first, so a bad list
// throws with the old positions still in place.
void SimTerminal::set_positions(const Json& positions) {
    const std::uint64_t highest = highest_ticket(positions);
    positions_ = positions.get<std::vector<Json>>();
    // The counter only moves up here: tickets 7 and 12 with a counter of 5 make it 13, while an
    // empty list leaves 5 as it is. Numbers already given out are thus not used again.
    next_ticket_ = std::max(next_ticket_, highest + 1);
}

// Merges: named members are overwritten or added and the others stay. After a configuration with a
// null account this creates one, so account_info() begins to answer. The state file receives the
// change with the next executed trade.
void SimTerminal::update_account(const Json& members) {
    if (!members.is_object()) bad_config("account members must be an object");
    std::lock_guard hold(mutex_);
    if (!account_) account_ = Json::object();
    for (const auto& [key, value] : members.items()) (*account_)[key] = value;
}

// Swaps the whole list, as if positions had changed in the terminal without a request from this
// side. No deals are recorded for the difference.
void SimTerminal::replace_positions(const Json& positions) {
    std::lock_guard hold(mutex_);
    set_positions(positions);
}

// Members are merged into the record that deal() reads at each order, so a new volume_min,
// volume_step or tick value counts from the next request on.
void SimTerminal::update_symbol(const std::string& name, const Json& members) {
    if (!members.is_object()) bad_config("symbol members must be an object");
    std::lock_guard hold(mutex_);
    Symbol* symbol = find_symbol(name);
    if (!symbol) bad_config("no symbol " + name);
    for (const auto& [key, value] : members.items()) symbol->record[key] = value;
}

// Takes over the state of an earlier run if the file exists, then has later trades saved there.
// Nothing is written now; a missing file is created by the first save. Members absent from the
// file leave the configured ones as they are.
void SimTerminal::keep_state_in(const std::string& path) {
    std::lock_guard hold(mutex_);
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    try {
        // A missing file is not an error to exists(), so this is a failed query, such as a
        // directory that cannot be searched. It is thrown inside the try to gain the same prefix
        // as the other failures.
        if (ec) throw RuntimeError(ec.message());
        if (exists) {
            // Everything is checked before anything is taken.
            const Json state = json::parse(files::read_file(path));
            if (!state.is_object()) bad_config("the state must be a JSON object");
            std::optional<Json> account = record_or_null(state, "account", account_);
            const Json* positions = json::member(state, "positions");
            // Called for its checks alone; the positions are taken further down, once next_ticket
            // has been accepted too.
            if (positions) highest_ticket(*positions);
            std::uint64_t next = next_ticket_;
            if (const Json* n = json::member(state, "next_ticket")) {
                const auto value = ticket_of(*n);
                if (!value || *value == 0)
                    bad_config("next_ticket must be a positive whole number");
                // The larger counter wins: 20 in the file against 15 here gives 20, and 9 in the
                // file leaves 15.
                next = std::max(next, *value);
            }
            account_ = std::move(account);
            next_ticket_ = next;
            // Comes after the counter is assigned, so set_positions() can still lift it if the
            // file holds a position with a higher ticket.
            if (positions) set_positions(*positions);
        }
    } catch (const std::exception& e) {
        throw RuntimeError("MT5 simulator state " + path + ": " + e.what());
    }
    // Set last, so that a file that could not be taken in is not overwritten by a later save.
    state_path_ = path;
}

// Needs the mutex held, and does nothing until a path is set. A missing account is written as
// null, which keep_state_in() reads back as "no account". Deals, symbols and scripted answers are
// not part of the state.
void SimTerminal::save_state() {
    if (state_path_.empty()) return;
    const Json state{{"account", account_ ? *account_ : Json(nullptr)},
                     {"positions", positions_},
                     {"next_ticket", next_ticket_}};
    try {
        // A terminal keeps its positions when the application dies; the disk is not waited
        // for, as a crash of the machine is not what the state file stands in for.
        files::write_file_atomic(state_path_, state.dump(), 0666, false);
    } catch (const std::exception& e) {
        throw RuntimeError("MT5 simulator state " + state_path_ + ": " + e.what());
    }
}

// Hands back nullopt so that a method answering one record can set the error and return in one
// statement; those with another return type call it and then return their own value.
std::optional<Json> SimTerminal::fail(int code, const std::string& text) {
    error_code_ = code;
    error_text_ = text;
    return std::nullopt;
}

void SimTerminal::succeed() {
    error_code_ = RES_S_OK;
    error_text_ = "Success";
}

// The path is ignored. A refused start also detaches a terminal that was attached before, so later
// calls fail with the connection error.
bool SimTerminal::initialize(const std::optional<std::string>& /*path*/) {
    std::lock_guard hold(mutex_);
    if (!initialize_ok_) {
        attached_ = false;
        fail(RES_E_INTERNAL_FAIL_INIT, "IPC initialize failed, terminal not found");
        return false;
    }
    attached_ = true;
    succeed();
    return true;
}

// Ends the connection only: positions, deals and the last error stay, and a later initialize()
// finds them again.
void SimTerminal::shutdown() {
    std::lock_guard hold(mutex_);
    attached_ = false;
}

// Imitates Python's text of a tuple, for example (1, 'Success').
std::string SimTerminal::last_error() {
    std::lock_guard hold(mutex_);
    return fmt::format("({}, '{}')", error_code_, error_text_);
}

// The connection is tested before the record, so a detached terminal reports the missing
// connection even if it has no account either. The answer is a copy, which later updates do not
// touch.
std::optional<Json> SimTerminal::account_info() {
    std::lock_guard hold(mutex_);
    if (!attached_) return fail(RES_E_INTERNAL_FAIL_CONNECT, "No IPC connection");
    if (!account_) return fail(RES_E_FAIL, "Terminal: account info not available");
    succeed();
    return account_;
}

std::optional<Json> SimTerminal::terminal_info() {
    std::lock_guard hold(mutex_);
    if (!attached_) return fail(RES_E_INTERNAL_FAIL_CONNECT, "No IPC connection");
    if (!terminal_) return fail(RES_E_FAIL, "Terminal: terminal info not available");
    succeed();
    return terminal_;
}

// Hidden symbols are listed too; their "visible" member tells them apart.
std::optional<std::vector<Json>> SimTerminal::symbols_get() {
    std::lock_guard hold(mutex_);
    if (!attached_) {
        fail(RES_E_INTERNAL_FAIL_CONNECT, "No IPC connection");
        return std::nullopt;
    }
    std::vector<Json> records;
    for (const auto& name : symbol_order_) records.push_back(symbols_.at(name).record);
    succeed();
    return records;
}

// The pointer leads into the simulator's own table, so it is to be used only while the mutex is
// held.
SimTerminal::Symbol* SimTerminal::find_symbol(const std::string& name) {
    const auto it = symbols_.find(name);
    return it == symbols_.end() ? nullptr : &it->second;
}

std::optional<Json> SimTerminal::symbol_info(const std::string& symbol) {
    std::lock_guard hold(mutex_);
    if (!attached_) return fail(RES_E_INTERNAL_FAIL_CONNECT, "No IPC connection");
    const Symbol* s = find_symbol(symbol);
    if (!s) return fail(RES_E_NOT_FOUND, "Terminal: Not found");
    succeed();
    return s->record;
}

bool SimTerminal::symbol_select(const std::string& symbol, bool enable) {
    std::lock_guard hold(mutex_);
    if (!attached_) {
        fail(RES_E_INTERNAL_FAIL_CONNECT, "No IPC connection");
        return false;
    }
    Symbol* s = find_symbol(symbol);
    if (!s) {
        fail(RES_E_NOT_FOUND, "Terminal: Not found");
        return false;
    }
    // The flag lives in the record itself, so the next symbol_info() or symbols_get() shows it.
    s->record["visible"] = enable;
    succeed();
    return true;
}

std::optional<Json> SimTerminal::symbol_info_tick(const std::string& symbol) {
    std::lock_guard hold(mutex_);
    if (!attached_) return fail(RES_E_INTERNAL_FAIL_CONNECT, "No IPC connection");
    const Symbol* s = find_symbol(symbol);
    if (!s) return fail(RES_E_NOT_FOUND, "Terminal: Not found");
    // A known symbol without prices has the same code as an unknown one; the text alone tells them
    // apart.
    if (!s->tick) return fail(RES_E_NOT_FOUND, "Terminal: no tick for " + symbol);
    succeed();
    return s->tick;
}

// Answers end() when there is no match. An entry whose ticket cannot be read compares unequal to
// any number. Adding or erasing a position can invalidate the iterator, so it must be used before
// such a change.
std::vector<Json>::iterator SimTerminal::find_position(std::uint64_t ticket) {
    return std::find_if(positions_.begin(), positions_.end(), [&](const Json& p) {
        const Json* t = json::member(p, "ticket");
        return t && ticket_of(*t) == ticket;
    });
}

// A ticket that is not open is no failure: the answer is an empty list and last_error() reads
// success. Absent is kept for a missing connection.
std::optional<std::vector<Json>> SimTerminal::positions_get(
    const std::optional<std::uint64_t>& ticket) {
    std::lock_guard hold(mutex_);
    if (!attached_) {
        fail(RES_E_INTERNAL_FAIL_CONNECT, "No IPC connection");
        return std::nullopt;
    }
    succeed();
    if (!ticket) return positions_;
    const auto it = find_position(*ticket);
    if (it == positions_.end()) return std::vector<Json>{};
    return std::vector<Json>{*it};
}

// Collects the opening deal and each closing one of a position, in the order they were executed,
// since deals_ is only appended to. A position that came from the configuration has no opening
// deal here.
std::optional<std::vector<Json>> SimTerminal::history_deals_get(std::uint64_t position) {
    std::lock_guard hold(mutex_);
    if (!attached_) {
        fail(RES_E_INTERNAL_FAIL_CONNECT, "No IPC connection");
        return std::nullopt;
    }
    succeed();
    std::vector<Json> found;
    for (const Json& d : deals_) {
        const Json* id = json::member(d, "position_id");
        if (id && ticket_of(*id) == position) found.push_back(d);
    }
    return found;
}

// Searches in configured order and skips used-up answers, so a list plays as a script: if two
// answers match the same symbol and the first has times 2, it serves two requests and the second
// takes over from the third. A key missing from the request counts as no match.
SimTerminal::Answer* SimTerminal::scripted_answer(const Json& request) {
    for (Answer& a : answers_) {
        if (a.remaining <= 0) continue;
        const bool matches =
            std::all_of(a.match.items().begin(), a.match.items().end(), [&](const auto& item) {
                const Json* v = json::member(request, item.key());
                return v && *v == item.value();
            });
        if (matches) return &a;
    }
    return nullptr;
}

// Used for refusals as well as executions. A refusal is an ordinary reply with its own retcode,
// not an absent result.
Json SimTerminal::reply(int retcode, const std::string& comment, std::uint64_t order,
                        std::uint64_t deal, double volume, double price) const {
    return Json{{"retcode", retcode}, {"deal", deal},   {"order", order},
                {"volume", volume},   {"price", price}, {"comment", comment}};
}

// The request is recorded first, so requests() also shows those that fail for want of a connection
// or are not objects.
std::optional<Json> SimTerminal::order_send(const Json& request) {
    OrderSendHook hook;
    {
        std::lock_guard hold(mutex_);
        requests_.push_back(request);
        hook = hook_;
    }
    // Runs with the mutex released, on a copy of the hook, so it may call the simulator itself,
    // for example to change positions just before the order is handled.
    if (hook) hook(request);

    std::lock_guard hold(mutex_);
    // Tested after the hook, as the hook or another thread may have detached the terminal in the
    // meantime.
    if (!attached_) return fail(RES_E_INTERNAL_FAIL_CONNECT, "No IPC connection");
    if (!request.is_object()) return fail(RES_E_INVALID_PARAMS, "Invalid \"request\" argument");
    if (Answer* answer = scripted_answer(request)) {
        // Counted before anything that can throw, so an answer that raises is used up as well.
        --answer->remaining;
        // The request is carried out and only its answer is scripted: a lost answer.
        if (answer->execute) carry_out(request);
        // last_error() keeps its earlier value in this case, as neither fail() nor succeed() has
        // run.
        if (answer->raise) throw RuntimeError(*answer->raise);
        if (!answer->result) return fail(RES_E_INTERNAL_FAIL_SEND, "IPC send failed");
        succeed();
        return answer->result;
    }
    // The call counts as successful even if the trade is refused: the refusal stands in the
    // reply's retcode, while last_error() reads success.
    succeed();
    return carry_out(request);
}

// A request without a usable action matches neither constant and gets the invalid reply, with
// nothing changed or saved.
Json SimTerminal::carry_out(const Json& request) {
    const Json* action = json::member(request, "action");
    const auto act = action ? integer_value(*action) : std::nullopt;
    if (act == constants_.TRADE_ACTION_DEAL) return saved(deal(request));
    if (act == constants_.TRADE_ACTION_SLTP) return saved(sltp(request));
    return reply(TRADE_RETCODE_INVALID, "Invalid request");
}

// Refused requests change nothing, so only the done code leads to a write. The write comes before
// the reply goes back, so once a state path is set, a caller told "done" can count on the file
// having been updated.
Json SimTerminal::saved(Json reply) {
    const Json* retcode = json::member(reply, "retcode");
    if (retcode && *retcode == constants_.TRADE_RETCODE_DONE) save_state();
    return reply;
}

// Checks symbol, filling, type, price and volume in that order, then closes a position if the
// request names one and opens a new one if not. Every refusal returns before the first change. The
// order decides the retcode when several things are wrong: a bad filling mode is reported ahead of
// a bad price.
Json SimTerminal::deal(const Json& request) {
    const Json* symbol_field = json::member(request, "symbol");
    Symbol* symbol = symbol_field && symbol_field->is_string()
                         ? find_symbol(symbol_field->get<std::string>())
                         : nullptr;
    if (!symbol) return reply(TRADE_RETCODE_INVALID, "Unknown symbol");
    const std::string name = symbol_field->get<std::string>();

    const Json* filling_field = json::member(request, "type_filling");
    const auto filling = filling_field ? integer_value(*filling_field) : std::nullopt;
    if (symbol->fillings) {
        const auto& accepted = *symbol->fillings;
        // Once the symbol has a list, a request without a filling mode is refused like one with
        // the wrong mode.
        if (!filling || std::find(accepted.begin(), accepted.end(), *filling) == accepted.end()) {
            return reply(TRADE_RETCODE_INVALID_FILL, "Unsupported filling mode");
        }
    }

    const Json* type_field = json::member(request, "type");
    const auto type = type_field ? integer_value(*type_field) : std::nullopt;
    // Past this point the type is one of the two, so the code below may treat "not a buy" as a
    // sell.
    if (type != constants_.ORDER_TYPE_BUY && type != constants_.ORDER_TYPE_SELL) {
        return reply(TRADE_RETCODE_INVALID, "Invalid request");
    }

    const Json* price_field = json::member(request, "price");
    const auto price = price_field ? number_value(*price_field) : std::nullopt;
    // The price is taken from the request and is not compared with the symbol's bid and ask.
    if (!price || !std::isfinite(*price) || *price <= 0) {
        return reply(TRADE_RETCODE_INVALID_PRICE, "Invalid price");
    }

    const Json* volume_field = json::member(request, "volume");
    // NaN for a missing or non-numeric volume: it fails the finiteness check below.
    const double volume = (volume_field ? number_value(*volume_field) : std::nullopt)
                              .value_or(std::numeric_limits<double>::quiet_NaN());
    // A limit that is missing or 0 switches its check off.
    const double vmin = number_or_zero(symbol->record, "volume_min");
    const double vmax = number_or_zero(symbol->record, "volume_max");
    const double vstep = number_or_zero(symbol->record, "volume_step");
    // Steps are counted from zero, with a tolerance for binary fractions: 0.03 at a step of 0.01
    // is 3 steps within 1e-6 and passes, while 0.015 is 1.5 steps, half a step off, and is
    // refused.
    const bool volume_ok =
        std::isfinite(volume) && volume > 0 && !(vmin > 0 && volume < vmin - VOLUME_EPSILON) &&
        !(vmax > 0 && volume > vmax + VOLUME_EPSILON) &&
        !(vstep > 0 && std::fabs(volume / vstep - std::round(volume / vstep)) > 1e-6);
    if (!volume_ok) return reply(TRADE_RETCODE_INVALID_VOLUME, "Invalid volume");

    if (const Json* position_field = json::member(request, "position")) {
        const auto ticket = ticket_of(*position_field);
        // An unreadable ticket ends like an unknown one: both give end() and the reply that the
        // position does not exist.
        const auto it = ticket ? find_position(*ticket) : positions_.end();
        if (it == positions_.end()) {
            return reply(TRADE_RETCODE_POSITION_CLOSED, "Position doesn't exist");
        }
        const Json* pos_symbol = json::member(*it, "symbol");
        const Json* pos_type = json::member(*it, "type");
        const auto pos_type_value = pos_type ? integer_value(*pos_type) : std::nullopt;
        const bool position_is_buy =
            pos_type_value.has_value() && *pos_type_value == constants_.POSITION_TYPE_BUY;
        // A position is closed by an order of the opposite type: a buy by a sell, a sell by a buy.
        const int closing_type =
            position_is_buy ? constants_.ORDER_TYPE_SELL : constants_.ORDER_TYPE_BUY;
        if (!pos_symbol || *pos_symbol != name || type != closing_type) {
            return reply(TRADE_RETCODE_INVALID, "Invalid request");
        }
        const double held = number_or_zero(*it, "volume");
        // A close may take part of the volume but no more than is held, so it cannot turn the
        // position round.
        if (volume > held + VOLUME_EPSILON) {
            return reply(TRADE_RETCODE_INVALID_VOLUME, "Invalid volume");
        }
        // The shift is added whatever the direction, so a positive one favours a sell and costs a
        // buy. A price of 1.08520 with a shift of 0.0001 fills at 1.08530.
        const double fill = *price + symbol->fill_shift;
        const double open_price = number_or_zero(*it, "price_open");
        const double direction = position_is_buy ? 1.0 : -1.0;
        // Half a lot of EURUSD bought at 1.08520 and closed at 1.08620 makes 0.00100 * 1 * 0.5 *
        // 100,000 = 50.00. For a sell position the direction of -1 turns the sign, so a falling
        // price gives a profit.
        const double profit = round_half_even(
            (fill - open_price) * direction * volume * money_per_lot_and_unit(symbol->record), 2);
        // Copied now, like the magic below, because the iterator is no longer valid once the
        // position is erased.
        const Json position_id = (*it)["ticket"];
        const Json* comment_field = json::member(request, "comment");
        const Json close_comment =
            comment_field && comment_field->is_string() ? *comment_field : Json("");
        // The closing deal carries the magic of the position, not that of the request; the comment
        // comes from the request.
        const Json magic = it->value("magic", Json(0));
        const double left = held - volume;
        // What remains within the epsilon is rounding noise, and the position is gone. Otherwise
        // the rest is rounded to 8 decimals: 0.3 - 0.1 is 0.19999999999999998 in binary and is
        // stored as 0.2.
        if (left <= VOLUME_EPSILON) {
            positions_.erase(it);
        } else {
            (*it)["volume"] = round_half_even(left, 8);
        }
        // Tickets are drawn only after all checks have passed, so refused requests use none up.
        const std::uint64_t order = next_ticket();
        const std::uint64_t deal_ticket = next_ticket();
        // An entry of 1 marks a deal that closes, 0 one that opens. The type is that of the
        // closing order, so a buy position ends with a sell deal.
        deals_.push_back(Json{{"ticket", deal_ticket},
                              {"order", order},
                              {"time", static_cast<std::int64_t>(std::time(nullptr))},
                              {"type", *type},
                              {"entry", 1},
                              {"magic", magic},
                              {"position_id", position_id},
                              {"volume", volume},
                              {"price", fill},
                              {"commission", 0.0},
                              {"swap", 0.0},
                              {"profit", profit},
                              {"fee", 0.0},
                              {"symbol", name},
                              {"comment", close_comment}});
        return reply(constants_.TRADE_RETCODE_DONE, "Request executed", order, deal_ticket, volume,
                     fill);
    }

    // The position takes the ticket of the order that opened it.
    const std::uint64_t order = next_ticket();
    // The deal has a number of its own; later requests name the position by the order's number,
    // not by this one.
    const std::uint64_t deal_ticket = next_ticket();
    const Json* magic = json::member(request, "magic");
    const Json* comment = json::member(request, "comment");
    const double fill = *price + symbol->fill_shift;
    // Read once, so that the opening deal and its position carry the same time.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Here position_id is the order's number, which becomes the position's ticket below; this lets
    // history_deals_get() find the opening deal together with the closing ones.
    deals_.push_back(Json{{"ticket", deal_ticket},
                          {"order", order},
                          {"time", now},
                          {"type", *type},
                          {"entry", 0},
                          {"magic", magic ? integer_value(*magic).value_or(0) : 0},
                          {"position_id", order},
                          {"volume", volume},
                          {"price", fill},
                          {"commission", 0.0},
                          {"swap", 0.0},
                          {"profit", 0.0},
                          {"fee", 0.0},
                          {"symbol", name},
                          {"comment", comment && comment->is_string() ? *comment : Json("")}});
    // Stop levels missing from the request are stored as 0.0. The volume is kept as requested, and
    // price_open is the shifted fill, which later profits are reckoned from.
    positions_.push_back(
        Json{{"ticket", order},
             {"symbol", name},
             {"volume", volume},
             {"type", *type == constants_.ORDER_TYPE_BUY ? constants_.POSITION_TYPE_BUY
                                                         : POSITION_TYPE_SELL},
             {"price_open", fill},
             {"sl", number_or_zero(request, "sl")},
             {"tp", number_or_zero(request, "tp")},
             {"magic", magic ? integer_value(*magic).value_or(0) : 0},
             {"comment", comment && comment->is_string() ? *comment : Json("")},
             {"time", now}});
    return reply(constants_.TRADE_RETCODE_DONE, "Request executed", order, deal_ticket, volume,
                 fill);
}

// Sets both levels at once: a request with just a new sl puts tp to 0, so a caller that means to
// keep a level has to send it again. The levels are not checked against the price.
Json SimTerminal::sltp(const Json& request) {
    const Json* position_field = json::member(request, "position");
    const auto ticket = position_field ? ticket_of(*position_field) : std::nullopt;
    const auto it = ticket ? find_position(*ticket) : positions_.end();
    if (it == positions_.end()) {
        return reply(TRADE_RETCODE_POSITION_CLOSED, "Position doesn't exist");
    }
    (*it)["sl"] = number_or_zero(request, "sl");
    (*it)["tp"] = number_or_zero(request, "tp");
    // The done code makes saved() write the new levels to the state file.
    return reply(constants_.TRADE_RETCODE_DONE, "Request executed");
}

// Answers a copy taken under the lock, so the caller can go through it while other threads send
// orders.
std::vector<Json> SimTerminal::requests() const {
    std::lock_guard hold(mutex_);
    return requests_;
}

// Forgets the recorded requests only; the positions and deals they led to stay, and scripted
// answers are not given back their count.
void SimTerminal::clear_requests() {
    std::lock_guard hold(mutex_);
    requests_.clear();
}

// Unlike positions_get(), this works while detached and leaves last_error() alone.
std::vector<Json> SimTerminal::positions() const {
    std::lock_guard hold(mutex_);
    return positions_;
}

bool SimTerminal::attached() const {
    std::lock_guard hold(mutex_);
    return attached_;
}

// An order that has already copied the earlier hook still runs that one. An empty hook switches
// the callback off.
void SimTerminal::set_order_send_hook(OrderSendHook hook) {
    std::lock_guard hold(mutex_);
    hook_ = std::move(hook);
}

}  // namespace copier::mt5

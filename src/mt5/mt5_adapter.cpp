#include "mt5/mt5_adapter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <exception>
#include <functional>
#include <initializer_list>
#include <utility>

#include "core/errors.h"
#include "core/json.h"
#include "core/utils.h"
#include "mt5/volume_rules.h"

namespace copier::mt5 {

namespace {

using json::format_double;
using json::text_form;
using utils::trim;

// Runs `body`, turning every failure that is not already one of ours into a RuntimeError, so
// that callers only ever see copier::Error.
template <class F>
auto translated(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw RuntimeError(e.what());
    } catch (...) {
        throw RuntimeError("terminal library call failed");
    }
}

// One call into the library, under the terminal lock and for that call alone.
template <class F>
auto locked(F&& call) -> decltype(call()) {
    return translated([&]() -> decltype(call()) {
        std::lock_guard<std::mutex> hold(terminal_lock());
        return call();
    });
}

// A record answer, with the library's description of the failure when there is none.
struct RecordAnswer {
    std::optional<Json> record;
    std::string error;
};

// One call answering a record. Anything but an object counts as no record; with `describe`,
// last_error is read in the same lock hold, right after the failed call.
template <class F>
RecordAnswer locked_record(TerminalLibrary& lib, F&& call, bool describe = true) {
    return locked([&] {
        RecordAnswer answer{call(), {}};
        if (answer.record && !answer.record->is_object()) answer.record.reset();
        if (!answer.record && describe) answer.error = lib.last_error();
        return answer;
    });
}

LibraryConstants constants_of(TerminalLibrary& lib) {
    return locked([&] { return lib.constants(); });
}

void log_info(const LoggerPtr& logger, const std::string& msg) {
    if (logger) logger->info(msg);
}

void log_warning(const LoggerPtr& logger, const std::string& msg) {
    if (logger) logger->warning(msg);
}

// A record field in log and failure texts; a missing one reads as None.
std::string field_text(const Json& record, const char* key) {
    const Json* v = json::member(record, key);
    return text_form(v ? *v : Json(nullptr));
}

bool number_equals(const Json* value, int expected) {
    if (!value || !value->is_number()) return false;
    if (value->is_number_float()) return value->get<double>() == expected;
    if (value->is_number_unsigned()) {
        return expected >= 0 && value->get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
    }
    return value->get<std::int64_t>() == expected;
}

bool retcode_in(const Json& result, std::initializer_list<int> accepted) {
    const Json* retcode = json::member(result, "retcode");
    return std::any_of(accepted.begin(), accepted.end(),
                       [&](int code) { return number_equals(retcode, code); });
}

// A ticket as the terminal reports it; nothing when it is not a non-negative whole number.
std::optional<std::uint64_t> ticket_value(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        const auto i = value->get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
        return std::nullopt;
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (d >= 0 && d < 18446744073709551616.0 && std::trunc(d) == d) {
            return static_cast<std::uint64_t>(d);
        }
    }
    return std::nullopt;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// An optionally signed decimal integer, as its canonical decimal text (no leading zeros, no
// plus sign, "0" for any zero). Kept as text so that logins of any length compare exactly.
std::optional<std::string> parse_decimal_integer(std::string_view text) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    const auto nonzero = text.find_first_not_of('0');
    if (nonzero == std::string_view::npos) return "0";
    return (negative ? "-" : "") + std::string(text.substr(nonzero));
}

bool login_matches(const Json* login, const std::string& expected) {
    if (!login) return false;
    if (login->is_number_integer()) return login->dump() == expected;
    if (login->is_number_float()) {
        const double d = login->get<double>();
        return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9007199254740992.0 &&
               std::to_string(static_cast<std::int64_t>(d)) == expected;
    }
    return false;
}

// Detaches after a failed login check; the check's own failure is what the caller must see.
void detach_quietly(TerminalLibrary& lib) {
    try {
        locked([&] { lib.shutdown(); });
    } catch (const Error&) {
    }
}

// --- position records ---

[[noreturn]] void bad_position(const Json& position, const std::string& field) {
    throw RuntimeError("position " + field_text(position, "ticket") + " has no valid " + field);
}

double position_number(const Json& position, const char* key) {
    const Json* v = json::member(position, key);
    const auto n = v ? number_value(*v) : std::nullopt;
    if (!n) bad_position(position, key);
    return *n;
}

// A level that is 0.0 when missing or zero.
double position_level(const Json& position, const char* key) {
    const Json* v = json::member(position, key);
    if (!v || v->is_null()) return 0.0;
    const auto n = number_value(*v);
    if (!n) bad_position(position, key);
    return *n == 0 ? 0.0 : *n;
}

std::int64_t position_integer(const Json& position, const char* key) {
    const Json* v = json::member(position, key);
    const auto n = v ? integer_value(*v) : std::nullopt;
    if (!n) bad_position(position, key);
    return *n;
}

std::int64_t position_magic(const Json& position) {
    const Json* v = json::member(position, "magic");
    if (!v || v->is_null()) return 0;
    return position_integer(position, "magic");
}

std::string position_symbol(const Json& position) {
    const Json* v = json::member(position, "symbol");
    if (!v || !v->is_string()) bad_position(position, "symbol");
    return v->get<std::string>();
}

PositionInfo position_info(const Json& position, const LibraryConstants& constants) {
    if (!position.is_object()) throw RuntimeError("positions_get returned a non-record position");
    PositionInfo info;
    const auto ticket = ticket_value(json::member(position, "ticket"));
    if (!ticket) bad_position(position, "ticket");
    info.ticket = *ticket;
    info.symbol = position_symbol(position);
    info.volume = position_number(position, "volume");
    info.type = position_integer(position, "type") == constants.POSITION_TYPE_BUY ? "BUY" : "SELL";
    info.price_open = position_number(position, "price_open");
    info.sl = position_level(position, "sl");
    info.tp = position_level(position, "tp");
    info.magic = position_magic(position);
    const Json* comment = json::member(position, "comment");
    if (comment && comment->is_string()) info.comment = comment->get<std::string>();
    return info;
}

// The record with `ticket` among `positions`. A terminal that answers a ticket filter with
// some other position must not have that one closed or modified in its place.
std::optional<Json> position_with_ticket(const std::vector<Json>& positions, std::uint64_t ticket) {
    for (const Json& p : positions) {
        if (!p.is_object()) throw RuntimeError("positions_get returned a non-record position");
        if (ticket_value(json::member(p, "ticket")) == ticket) return p;
    }
    return std::nullopt;
}

// The position with `ticket`, or nothing when the terminal gives none.
std::optional<Json> find_position(TerminalLibrary& lib, std::uint64_t ticket) {
    auto positions = locked([&] { return lib.positions_get(ticket); });
    if (!positions) return std::nullopt;
    return position_with_ticket(*positions, ticket);
}

// What the terminal shows of one position when a lost answer must be judged: unlike
// find_position, a query that fails is not taken for a position that is gone.
struct PositionState {
    std::optional<Json> position;
    std::optional<std::string> unreadable;  // why the terminal could not be asked
};

PositionState read_position_state(TerminalLibrary& lib, std::optional<std::uint64_t> ticket) {
    try {
        const auto [positions, error] = locked([&] {
            auto answer = lib.positions_get(ticket);
            return std::pair(answer, answer ? std::string() : lib.last_error());
        });
        if (!positions) return {std::nullopt, "positions_get failed: " + error};
        if (!ticket) return {Json(*positions), std::nullopt};
        return {position_with_ticket(*positions, *ticket), std::nullopt};
    } catch (const std::exception& e) {
        return {std::nullopt, std::string(e.what())};
    }
}

// The failure of a request whose answer was lost and whose effect the terminal cannot confirm
// either way: sending it again could double it.
[[noreturn]] void outcome_unknown(const std::string& failure, const std::string& why) {
    throw RuntimeError(failure + "; outcome unknown: " + why + "; check the terminal");
}

// The tick of `symbol`, or the failure text with the library's description.
Json read_tick(TerminalLibrary& lib, const std::string& symbol) {
    auto tick = locked_record(lib, [&] { return lib.symbol_info_tick(symbol); });
    if (!tick.record) throw RuntimeError("symbol_info_tick failed: " + tick.error);
    return *tick.record;
}

double tick_price(const Json& tick, const char* side, const std::string& symbol) {
    const Json* v = json::member(tick, side);
    const auto price = v ? number_value(*v) : std::nullopt;
    if (!price) {
        throw RuntimeError("symbol_info_tick for " + symbol + " has no valid " + side);
    }
    return *price;
}

double level_or_zero(double level) {
    return level == 0 ? 0.0 : level;
}

// Volumes closer than this are the same volume (lots, after the terminal's own rounding).
constexpr double VOLUME_TOLERANCE = 1e-8;

// How long before the price it was sent at a position may have been opened and still be the
// copy whose answer was lost.
constexpr std::int64_t LOST_OPEN_WINDOW_S = 120;

// A copy's comment names its master ticket ("MT5_COPIER_SLAVE #512"); the bare tag names none,
// and then no position can be told apart as this copy.
bool comment_names_a_copy(std::string_view comment) {
    constexpr std::string_view tagged = "MT5_COPIER_SLAVE #";
    return comment.size() > tagged.size() && comment.substr(0, tagged.size()) == tagged;
}

// The position a lost OPEN answer left behind: the newest one carrying the request's magic,
// comment and symbol that was opened no earlier than LOST_OPEN_WINDOW_S before `sent_at`.
// Position times are the trade server's clock, so `sent_at` is the tick's time (the same
// clock) when the tick had one. A position without a time cannot be placed and is not taken.
std::optional<std::uint64_t> lost_open_position(const Json& positions, const Json& request,
                                                std::int64_t sent_at) {
    std::optional<std::uint64_t> found;
    for (const Json& p : positions) {
        if (!p.is_object()) continue;
        const Json* magic = json::member(p, "magic");
        const Json* comment = json::member(p, "comment");
        const Json* symbol = json::member(p, "symbol");
        const Json* time = json::member(p, "time");
        const auto opened = time ? integer_value(*time) : std::nullopt;
        const auto ticket = ticket_value(json::member(p, "ticket"));
        if (!magic || !comment || !symbol || !opened || !ticket) continue;
        if (integer_value(*magic) != request["magic"].get<std::int64_t>() ||
            *comment != request["comment"] || *symbol != request["symbol"] ||
            *opened < sent_at - LOST_OPEN_WINDOW_S) {
            continue;
        }
        if (!found || *ticket > *found) found = ticket;
    }
    return found;
}

// The texts of one deal operation's attempts.
struct AttemptTexts {
    std::string failure_prefix;  // "{prefix} retcode={retcode} comment={comment}"
    std::string nothing_sent;    // when there was no mode to try
    std::function<std::string(const Json& result, int mode)> info_line;
};

// After an attempt that answered nothing or raised (the terminal may have carried the request
// out and lost only the answer, as on an IPC time-out), the terminal's state tells what
// happened: the result to go on with when the request was carried out, nothing when the state
// shows that it was not. Throws when the state cannot tell, so that nothing is sent again.
// Gets the attempt's failure text.
using LostAnswerCheck = std::function<std::optional<Json>(const std::string& failure)>;

// Sends `request` with one filling mode after another until one is accepted, or until the
// terminal refuses it for a reason other than the filling mode. The request is built once; only
// type_filling changes between attempts. An attempt without an answer goes on to the next mode
// only when `lost_answer` finds that the terminal did not carry it out. Returns the accepted
// result.
Json send_with_filling_modes(TerminalLibrary& lib, Json& request,
                             std::initializer_list<int> accepted, const AttemptTexts& texts,
                             const LostAnswerCheck& lost_answer, const LoggerPtr& logger) {
    const auto modes = best_filling_modes(request["symbol"].get<std::string>());
    std::optional<std::string> remembered;
    for (const int mode : modes) {
        request["type_filling"] = mode;
        std::optional<Json> record;
        std::string failure;
        try {
            auto answer = locked_record(lib, [&] { return lib.order_send(request); });
            record = std::move(answer.record);
            if (!record) failure = "order_send failed: " + answer.error;
        } catch (const std::exception& e) {
            failure = std::string("order_send failed: ") + e.what();
        }
        if (!record) {
            if (std::optional<Json> done = lost_answer(failure)) return *done;
            remembered = std::move(failure);
            continue;
        }
        const Json& result = *record;
        log_info(logger, texts.info_line(result, mode));
        if (retcode_in(result, accepted)) return result;
        failure = texts.failure_prefix + " retcode=" + field_text(result, "retcode") +
                  " comment=" + field_text(result, "comment");
        const Json* comment = json::member(result, "comment");
        if (comment && comment->is_string() &&
            lower(comment->get<std::string>()).find("filling") != std::string::npos) {
            remembered = std::move(failure);
            continue;
        }
        throw RuntimeError(failure);
    }
    throw RuntimeError(remembered.value_or(texts.nothing_sent));
}

// Closes `volume` of `position` with an opposite deal at the current tick.
void close_volume(TerminalLibrary& lib, std::uint64_t ticket, const Json& position, double volume,
                  const char* comment, const char* operation, const std::string& failure_prefix,
                  const LoggerPtr& logger) {
    const std::string symbol = position_symbol(position);
    const std::int64_t type = position_integer(position, "type");
    const std::int64_t magic = position_magic(position);
    const Json tick = read_tick(lib, symbol);
    const LibraryConstants c = constants_of(lib);
    const bool sell = type == c.POSITION_TYPE_BUY;
    const double price = tick_price(tick, sell ? "bid" : "ask", symbol);

    Json request = Json::object();
    request["action"] = c.TRADE_ACTION_DEAL;
    request["position"] = ticket;
    request["symbol"] = symbol;
    request["volume"] = volume;
    request["type"] = sell ? c.ORDER_TYPE_SELL : c.ORDER_TYPE_BUY;
    request["price"] = price;
    request["deviation"] = 50;
    request["magic"] = magic;
    request["comment"] = comment;
    request["type_time"] = c.ORDER_TIME_GTC;

    const std::string ticket_text = std::to_string(ticket);
    const std::string volume_text = format_double(volume);
    AttemptTexts texts{
        failure_prefix, failure_prefix + " failed: unknown error",
        [&](const Json& result, int mode) {
            return std::string(operation) + " pos=" + ticket_text + " vol=" + volume_text +
                   " retcode=" + field_text(result, "retcode") + " filling=" + std::to_string(mode);
        }};
    // A lost answer is judged by the position's volume: down by `volume` (gone, for a whole
    // close) means done, unchanged means not done; anything else cannot be read either way.
    const double held = position_number(position, "volume");
    const LostAnswerCheck lost_answer = [&](const std::string& failure) -> std::optional<Json> {
        const PositionState now = read_position_state(lib, ticket);
        if (now.unreadable) outcome_unknown(failure, *now.unreadable);
        const double left = now.position ? position_number(*now.position, "volume") : 0.0;
        if (std::fabs(held - volume - left) <= VOLUME_TOLERANCE) {
            log_warning(
                logger,
                std::string(operation) + " answer lost (" + failure + "): position " + ticket_text +
                    (now.position ? " volume " + format_double(held) + " -> " + format_double(left)
                                  : std::string(" is closed")) +
                    ", taken as done");
            return Json{{"retcode", c.TRADE_RETCODE_DONE}};
        }
        if (now.position && std::fabs(left - held) <= VOLUME_TOLERANCE) return std::nullopt;
        outcome_unknown(failure, "position " + ticket_text + " volume " + format_double(held) +
                                     " -> " + format_double(left));
    };
    send_with_filling_modes(lib, request, {c.TRADE_RETCODE_DONE, c.TRADE_RETCODE_DONE_PARTIAL},
                            texts, lost_answer, logger);
}

}  // namespace

std::mutex& terminal_lock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<TerminalLibrary> ensure_mt5() {
    TerminalBackend backend = current_backend();
    if (!backend.library) {
        throw RuntimeError(backend.unavailable_reason.empty() ? UNAVAILABLE_MESSAGE
                                                              : backend.unavailable_reason);
    }
    return backend.library;
}

// --- session and queries ---

bool connect(const LoggerPtr& logger, const std::optional<std::string>& terminal_path,
             const std::optional<std::string>& expected_login) {
    return translated([&] {
        auto lib = ensure_mt5();
        try {
            locked([&] { lib->shutdown(); });
        } catch (const Error&) {
            // Nothing may have been attached; a failed detach does not stop a new attach.
        }

        const bool with_path = terminal_path && !terminal_path->empty();
        const auto [ok, error] = locked([&] {
            const bool attached = lib->initialize(with_path ? terminal_path : std::nullopt);
            return std::pair<bool, std::string>(attached, attached ? "" : lib->last_error());
        });
        if (ok) {
            log_info(logger, with_path ? "MT5 initialize OK | terminal=" + *terminal_path
                                       : std::string("MT5 initialize OK"));
        } else if (logger) {
            logger->error("MT5 initialize FAILED: " + error);
        }
        if (!ok) return false;

        if (expected_login && !expected_login->empty()) {
            auto account = locked_record(*lib, [&] { return lib->account_info(); });
            if (!account.record) {
                detach_quietly(*lib);
                throw RuntimeError("account_info failed after initialize: " + account.error);
            }
            const auto expected = parse_decimal_integer(*expected_login);
            if (!expected) {
                detach_quietly(*lib);
                throw RuntimeError("Expected login must be numeric");
            }
            const Json* login = json::member(*account.record, "login");
            if (!login_matches(login, *expected)) {
                detach_quietly(*lib);
                throw RuntimeError("Connected MT5 login " + field_text(*account.record, "login") +
                                   " does not match expected " + *expected);
            }
        }
        return true;
    });
}

void shutdown() {
    translated([&] {
        // Detaching never loads a backend: one that was never loaded has nothing attached.
        const TerminalBackend backend = settled_backend();
        if (!backend.library) return;
        locked([&] { backend.library->shutdown(); });
    });
}

Json account_info() {
    return translated([&] {
        auto lib = ensure_mt5();
        auto account = locked_record(*lib, [&] { return lib->account_info(); });
        if (!account.record) throw RuntimeError("account_info failed: " + account.error);
        return std::move(*account.record);
    });
}

Json terminal_info() {
    return translated([&] {
        auto lib = ensure_mt5();
        auto terminal = locked_record(
            *lib, [&] { return lib->terminal_info(); }, false);
        return terminal.record ? std::move(*terminal.record) : Json::object();
    });
}

bool terminal_trade_allowed() {
    const Json terminal = terminal_info();
    for (const char* key : {"trade_allowed", "trade_allowed_by_terminal"}) {
        if (const Json* v = json::member(terminal, key)) return !json::is_empty(v);
    }
    if (const Json* v = json::member(terminal, "tradeapi_disabled")) return json::is_empty(v);
    return true;
}

std::vector<std::string> list_symbol_names() {
    return translated([&] {
        auto lib = ensure_mt5();
        const auto symbols = locked([&] { return lib->symbols_get(); });
        std::vector<std::string> names;
        if (!symbols) return names;
        names.reserve(symbols->size());
        for (const Json& s : *symbols) {
            const Json* name = json::member(s, "name");
            if (name && name->is_string()) names.push_back(name->get<std::string>());
        }
        return names;
    });
}

std::vector<std::string> find_symbol_variants(const std::optional<std::string>& base_symbol) {
    const std::string base = upper(std::string(trim(base_symbol.value_or(""))));
    if (base.empty()) return {};
    std::vector<std::string> variants;
    for (auto& name : list_symbol_names()) {
        if (upper(name).find(base) != std::string::npos) variants.push_back(std::move(name));
    }
    return variants;
}

std::map<std::uint64_t, PositionInfo> positions_snapshot() {
    return translated([&] {
        auto lib = ensure_mt5();
        const auto [positions, error] = locked([&] {
            auto answer = lib->positions_get(std::nullopt);
            return std::pair(answer, answer ? std::string() : lib->last_error());
        });
        if (!positions) throw RuntimeError("positions_get failed: " + error);
        const LibraryConstants c = constants_of(*lib);
        std::map<std::uint64_t, PositionInfo> snapshot;
        for (const Json& p : *positions) {
            PositionInfo info = position_info(p, c);
            const std::uint64_t ticket = info.ticket;
            snapshot.insert_or_assign(ticket, std::move(info));
        }
        return snapshot;
    });
}

std::optional<PositionInfo> position_of(std::uint64_t ticket) {
    return translated([&]() -> std::optional<PositionInfo> {
        auto lib = ensure_mt5();
        const PositionState state = read_position_state(*lib, ticket);
        if (state.unreadable) throw RuntimeError(*state.unreadable);
        if (!state.position) return std::nullopt;
        return position_info(*state.position, constants_of(*lib));
    });
}

// --- symbols, volumes, filling modes ---

std::string symbol_fix(std::string_view symbol, std::string_view prefix, std::string_view suffix) {
    std::string fixed;
    fixed.reserve(prefix.size() + symbol.size() + suffix.size());
    fixed.append(prefix).append(symbol).append(suffix);
    return fixed;
}

void ensure_symbol(const std::string& symbol, const LoggerPtr& logger) {
    translated([&] {
        auto lib = ensure_mt5();
        auto info = locked_record(
            *lib, [&] { return lib->symbol_info(symbol); }, false);
        if (!info.record) throw RuntimeError("symbol not found: " + symbol);
        if (!json::is_empty(json::member(*info.record, "visible"))) return;
        // The outcome is only reported: a symbol that stays hidden fails later, at the tick or
        // at the order, with the terminal's own reason.
        const bool selected = locked([&] { return lib->symbol_select(symbol, true); });
        log_info(logger, "symbol_select(" + symbol + ")=" + (selected ? "True" : "False"));
    });
}

double normalize_volume(const std::string& symbol, double volume) {
    return translated([&] {
        auto lib = ensure_mt5();
        const auto info = locked_record(
            *lib, [&] { return lib->symbol_info(symbol); }, false);
        return normalize_volume_for(info.record ? &*info.record : nullptr, volume);
    });
}

std::optional<Json> symbol_record(const std::string& symbol) {
    return translated([&]() -> std::optional<Json> {
        auto lib = ensure_mt5();
        auto info = locked_record(
            *lib, [&] { return lib->symbol_info(symbol); }, false);
        return std::move(info.record);
    });
}

std::vector<int> best_filling_modes(const std::string& symbol) {
    return translated([&] {
        auto lib = ensure_mt5();
        const auto info = locked_record(
            *lib, [&] { return lib->symbol_info(symbol); }, false);
        return filling_modes_for(info.record ? &*info.record : nullptr, constants_of(*lib));
    });
}

// --- trade operations ---

namespace {

// The fill price and volume of an opening's answer, why the volume sent differs from the one
// asked for, and the symbol's point; what cannot be read stays absent.
void read_fill(TerminalLibrary& lib, const std::string& symbol, const Json& result,
               double requested, double sent, OpenFill& fill) {
    const Json* price = json::member(result, "price");
    const auto filled = price ? number_value(*price) : std::nullopt;
    if (filled && std::isfinite(*filled) && *filled > 0) fill.fill_price = *filled;
    const Json* volume = json::member(result, "volume");
    const auto filled_volume = volume ? number_value(*volume) : std::nullopt;
    if (filled_volume && std::isfinite(*filled_volume) && *filled_volume > 0)
        fill.filled_volume = *filled_volume;
    fill.sent_volume = sent;
    const auto info = locked_record(
        lib, [&] { return lib.symbol_info(symbol); }, false);
    fill.volume_reason =
        volume_change_reason(info.record ? &*info.record : nullptr, requested, sent);
    if (!info.record) return;
    const Json* point = json::member(*info.record, "point");
    const auto p = point ? number_value(*point) : std::nullopt;
    if (p && std::isfinite(*p) && *p > 0) {
        fill.point = *p;
        return;
    }
    const Json* digits = json::member(*info.record, "digits");
    const auto d = digits ? integer_value(*digits) : std::nullopt;
    if (d && *d >= 0 && *d <= 12) fill.point = std::pow(10.0, -static_cast<double>(*d));
}

}  // namespace

std::uint64_t open_market(const std::string& symbol, const std::string& side, double volume,
                          double sl, double tp, std::int64_t magic, std::string_view prefix,
                          std::string_view suffix, const LoggerPtr& logger,
                          std::string_view comment, OpenFill* fill) {
    return translated([&]() -> std::uint64_t {
        auto lib = ensure_mt5();
        // Limits cannot fit a volume that is not a number; it must never reach the terminal.
        if (!std::isfinite(volume)) throw ValueError("invalid volume: " + format_double(volume));
        const std::string fixed = symbol_fix(symbol, prefix, suffix);
        ensure_symbol(fixed, logger);

        const double normalized = normalize_volume(fixed, volume);
        if (!std::isfinite(normalized)) {
            throw ValueError("invalid volume for " + fixed + ": " + format_double(normalized));
        }
        if (std::fabs(normalized - volume) > 1e-12) {
            log_warning(logger, "volume normalized for " + fixed + ": " + format_double(volume) +
                                    " -> " + format_double(normalized));
        }

        const Json tick = read_tick(*lib, fixed);
        const LibraryConstants c = constants_of(*lib);
        const bool buy = side == "BUY";
        const double price = tick_price(tick, buy ? "ask" : "bid", fixed);
        if (fill) fill->request_price = price;

        Json request = Json::object();
        request["action"] = c.TRADE_ACTION_DEAL;
        request["symbol"] = fixed;
        request["volume"] = normalized;
        request["type"] = buy ? c.ORDER_TYPE_BUY : c.ORDER_TYPE_SELL;
        request["price"] = price;
        request["sl"] = level_or_zero(sl);
        request["tp"] = level_or_zero(tp);
        request["deviation"] = 50;
        request["magic"] = magic;
        request["comment"] = std::string(comment);
        request["type_time"] = c.ORDER_TIME_GTC;

        const std::string volume_text = format_double(normalized);
        AttemptTexts texts{
            "order_send", "order_send failed: unknown error", [&](const Json& result, int mode) {
                return "OPEN " + side + " " + fixed + " vol=" + volume_text +
                       " retcode=" + field_text(result, "retcode") +
                       " order=" + field_text(result, "order") +
                       " deal=" + field_text(result, "deal") + " filling=" + std::to_string(mode);
            }};
        const Json* tick_time = json::member(tick, "time");
        const std::int64_t sent_at = (tick_time ? integer_value(*tick_time) : std::nullopt)
                                         .value_or(static_cast<std::int64_t>(std::time(nullptr)));
        const LostAnswerCheck lost_answer = [&](const std::string& failure) -> std::optional<Json> {
            if (!comment_names_a_copy(comment)) {
                outcome_unknown(failure,
                                "the order may have been executed, and its comment names no "
                                "master ticket to find it by");
            }
            const PositionState now = read_position_state(*lib, std::nullopt);
            if (now.unreadable) outcome_unknown(failure, *now.unreadable);
            const auto ticket = lost_open_position(*now.position, request, sent_at);
            if (!ticket) return std::nullopt;
            log_warning(logger, "OPEN answer lost (" + failure + "): position " +
                                    std::to_string(*ticket) + " " + fixed + " '" +
                                    std::string(comment) + "' found, taken as this copy");
            return Json{{"retcode", c.TRADE_RETCODE_DONE}, {"order", *ticket}, {"deal", 0}};
        };
        const Json result =
            send_with_filling_modes(*lib, request, {c.TRADE_RETCODE_DONE, c.TRADE_RETCODE_PLACED},
                                    texts, lost_answer, logger);
        if (fill) read_fill(*lib, fixed, result, volume, normalized, *fill);

        for (const char* key : {"order", "deal"}) {
            const auto ticket = ticket_value(json::member(result, key));
            if (ticket && *ticket != 0) return *ticket;
        }
        return 0;
    });
}

void modify_sltp(std::uint64_t position_ticket, double sl, double tp, const LoggerPtr& logger) {
    translated([&] {
        auto lib = ensure_mt5();
        const LibraryConstants c = constants_of(*lib);
        Json request = Json::object();
        request["action"] = c.TRADE_ACTION_SLTP;
        request["position"] = position_ticket;
        request["sl"] = level_or_zero(sl);
        request["tp"] = level_or_zero(tp);
        request["comment"] = "MT5_COPIER_MODIFY";

        auto answer = locked_record(*lib, [&] { return lib->order_send(request); });
        if (!answer.record) throw RuntimeError("order_send failed: " + answer.error);
        const Json& result = *answer.record;
        log_info(logger, "MODIFY pos=" + std::to_string(position_ticket) +
                             " sl=" + format_double(sl) + " tp=" + format_double(tp) +
                             " retcode=" + field_text(result, "retcode"));
        if (!retcode_in(result, {c.TRADE_RETCODE_DONE, c.TRADE_RETCODE_DONE_PARTIAL})) {
            throw RuntimeError("modify retcode=" + field_text(result, "retcode") +
                               " comment=" + field_text(result, "comment"));
        }
    });
}

void set_break_even(std::uint64_t position_ticket, const LoggerPtr& logger) {
    translated([&] {
        auto lib = ensure_mt5();
        const auto position = find_position(*lib, position_ticket);
        if (!position) {
            log_warning(logger, "set_break_even: position not found ticket=" +
                                    std::to_string(position_ticket));
            return;
        }
        const Json* open_field = json::member(*position, "price_open");
        const auto open = open_field ? number_value(*open_field) : std::nullopt;
        if (!open || !(*open > 0)) throw RuntimeError("set_break_even: invalid price_open");
        const double tp = position_level(*position, "tp");
        modify_sltp(position_ticket, *open, tp, logger);
    });
}

void close_position(std::uint64_t position_ticket, const LoggerPtr& logger) {
    translated([&] {
        auto lib = ensure_mt5();
        const auto position = find_position(*lib, position_ticket);
        if (!position) {
            log_warning(logger, "close_position: position not found ticket=" +
                                    std::to_string(position_ticket));
            return;
        }
        const double volume = position_number(*position, "volume");
        close_volume(*lib, position_ticket, *position, volume, "MT5_COPIER_CLOSE", "CLOSE", "close",
                     logger);
    });
}

void partial_close(std::uint64_t position_ticket, double volume_to_close, const LoggerPtr& logger) {
    translated([&] {
        auto lib = ensure_mt5();
        if (std::isnan(volume_to_close)) throw ValueError("invalid volume: nan");
        const auto position = find_position(*lib, position_ticket);
        if (!position) {
            log_warning(logger, "partial_close: position not found ticket=" +
                                    std::to_string(position_ticket));
            return;
        }
        const double part = std::min(position_number(*position, "volume"), volume_to_close);
        if (!(part > 0)) return;
        close_volume(*lib, position_ticket, *position, part, "MT5_COPIER_PARTIAL", "PARTIAL_CLOSE",
                     "partial close", logger);
    });
}

std::optional<double> closing_profit(std::uint64_t position_ticket) {
    try {
        auto lib = ensure_mt5();
        const auto deals = locked([&] { return lib->history_deals_get(position_ticket); });
        if (!deals) return std::nullopt;
        const Json* latest = nullptr;
        std::uint64_t latest_ticket = 0;
        for (const Json& deal : *deals) {
            const Json* entry = json::member(deal, "entry");
            const auto e = entry ? integer_value(*entry) : std::nullopt;
            // DEAL_ENTRY_OUT and DEAL_ENTRY_OUT_BY close (part of) a position.
            if (e != 1 && e != 3) continue;
            const auto ticket = ticket_value(json::member(deal, "ticket"));
            if (!latest || (ticket && *ticket > latest_ticket)) {
                latest = &deal;
                latest_ticket = ticket.value_or(0);
            }
        }
        if (!latest) return std::nullopt;
        double total = 0.0;
        bool any = false;
        for (const char* key : {"profit", "commission", "swap", "fee"}) {
            const Json* v = json::member(*latest, key);
            const auto n = v ? number_value(*v) : std::nullopt;
            if (n && std::isfinite(*n)) {
                total += *n;
                any = true;
            }
        }
        if (!any) return std::nullopt;
        return total;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace copier::mt5

/*
 * Sends a terminal call through two libraries in turn and returns what the second one gives. The
 * order matters: script must store the inner library's answer before python_ gets the same call,
 * so that the answer is waiting there. order_send also replays exceptions and has check_request
 * compare what arrived with what was sent. Differences collect in faults_ under mutex_, and
 * request_faults hands out a copy.
 */
#include "support/python_relay_terminal.h"

#include <cstdlib>
#include <regex>

#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace copier::testutil {

namespace {

// A missing list becomes JSON null while an empty one stays [], so the two remain distinct on the
// Python side.
mt5::Json records(const std::optional<std::vector<mt5::Json>>& list) {
    return list ? mt5::Json(*list) : mt5::Json(nullptr);
}

// The field name decides first: a volume of 1 is an integer in JSON and must still arrive as
// float. Fields in neither table go by their value, str for a string and int for anything else,
// null included.
std::string expected_type(const std::string& field, const mt5::Json& value) {
    static const char* floats[] = {"volume", "price", "sl", "tp", "stoplimit"};
    static const char* texts[] = {"symbol", "comment"};
    for (const char* f : floats) {
        if (field == f) return "float";
    }
    for (const char* t : texts) {
        if (field == t) return "str";
    }
    return value.is_string() ? "str" : "int";
}

}  // namespace

std::shared_ptr<mt5::PythonTerminal> use_standin_package() {
    const std::string dir = std::string(COPIER_SOURCE_DIR) + "/tests/python";
#ifdef _WIN32
    constexpr const char* kPathSeparator = ";";
#else
    constexpr const char* kPathSeparator = ":";
#endif
    const char* old = std::getenv("PYTHONPATH");
    // The folder goes in front so that its package is found before others of the same name, and a
    // repeated call does not add it again. With the variable unset or empty no separator is
    // written, as that would leave an empty entry.
    if (!old || std::string(old).find(dir) == std::string::npos) {
        setenv_utf8("PYTHONPATH", old && *old ? (dir + kPathSeparator + old).c_str() : dir.c_str());
    }
    auto python = mt5::PythonTerminal::load();
    python->call("_reset");
    return python;
}

PythonRelayTerminal::PythonRelayTerminal(std::shared_ptr<mt5::TerminalLibrary> inner,
                                         std::shared_ptr<mt5::PythonTerminal> python)
    : inner_(std::move(inner)), python_(std::move(python)) {}

void PythonRelayTerminal::script(const char* function, const Json& answer) {
    python_->call("_script", Json::array({function, answer}));
}

std::vector<std::string> PythonRelayTerminal::request_faults() const {
    std::lock_guard hold(mutex_);
    return faults_;
}

std::vector<mt5::Json> PythonRelayTerminal::received_requests() {
    const auto all = python_->call("_requests");
    std::vector<Json> out;
    if (all) {
        for (const auto& r : *all) out.push_back(r);
    }
    return out;
}

void PythonRelayTerminal::check_request(const Json& request) {
    // Fetched before locking, so the mutex is not held during the call into Python.
    const auto received = received_requests();
    std::lock_guard hold(mutex_);
    if (received.empty()) {
        faults_.push_back("the package received no request");
        return;
    }
    // The newest request is taken to be the one just sent, so this check must run before another
    // request goes out.
    const Json& last = received.back();
    if (last["request"] != request) {
        faults_.push_back("sent " + request.dump() + ", received " + last["request"].dump());
    }
    for (const auto& [field, type] : last["types"].items()) {
        const std::string want = expected_type(field, request.value(field, Json()));
        if (type != want) faults_.push_back(field + " arrived as " + type.get<std::string>());
    }
}

bool PythonRelayTerminal::initialize(const std::optional<std::string>& path) {
    script("initialize", inner_->initialize(path));
    return python_->initialize(path);
}

void PythonRelayTerminal::shutdown() {
    inner_->shutdown();
    python_->shutdown();
}

std::string PythonRelayTerminal::last_error() {
    const std::string text = inner_->last_error();
    // A text such as (-2, 'Invalid params') is split into the number -2 and the bare message and
    // scripted as a pair; text of another shape is passed on as a plain string.
    static const std::regex tuple(R"(^\((-?\d+), '(.*)'\)$)");
    std::smatch m;
    if (std::regex_match(text, m, tuple)) {
        script("last_error", Json::array({std::stoll(m[1].str()), m[2].str()}));
    } else {
        script("last_error", text);
    }
    return python_->last_error();
}

std::optional<mt5::Json> PythonRelayTerminal::account_info() {
    const auto answer = inner_->account_info();
    script("account_info", answer ? *answer : Json(nullptr));
    return python_->account_info();
}

std::optional<mt5::Json> PythonRelayTerminal::terminal_info() {
    const auto answer = inner_->terminal_info();
    script("terminal_info", answer ? *answer : Json(nullptr));
    return python_->terminal_info();
}

std::optional<std::vector<mt5::Json>> PythonRelayTerminal::symbols_get() {
    script("symbols_get", records(inner_->symbols_get()));
    return python_->symbols_get();
}

std::optional<mt5::Json> PythonRelayTerminal::symbol_info(const std::string& symbol) {
    const auto answer = inner_->symbol_info(symbol);
    script("symbol_info", answer ? *answer : Json(nullptr));
    return python_->symbol_info(symbol);
}

bool PythonRelayTerminal::symbol_select(const std::string& symbol, bool enable) {
    script("symbol_select", inner_->symbol_select(symbol, enable));
    return python_->symbol_select(symbol, enable);
}

std::optional<mt5::Json> PythonRelayTerminal::symbol_info_tick(const std::string& symbol) {
    const auto answer = inner_->symbol_info_tick(symbol);
    script("symbol_info_tick", answer ? *answer : Json(nullptr));
    return python_->symbol_info_tick(symbol);
}

std::optional<std::vector<mt5::Json>> PythonRelayTerminal::positions_get(
    const std::optional<std::uint64_t>& ticket) {
    script("positions_get", records(inner_->positions_get(ticket)));
    return python_->positions_get(ticket);
}

std::optional<std::vector<mt5::Json>> PythonRelayTerminal::history_deals_get(
    std::uint64_t position) {
    script("history_deals_get", records(inner_->history_deals_get(position)));
    return python_->history_deals_get(position);
}

std::optional<mt5::Json> PythonRelayTerminal::order_send(const Json& request) {
    std::optional<Json> answer;
    try {
        answer = inner_->order_send(request);
    } catch (const std::exception& e) {
        // The inner library raised: the package raises the same text.
        python_->call("_script_raise", Json::array({"order_send", "RuntimeError", e.what()}));
        // This call is expected to throw, and its exception is the one the caller gets, so the
        // error too has travelled through Python. The request is checked before the rethrow, since
        // a failed order must also arrive intact.
        try {
            python_->order_send(request);
        } catch (...) {
            if (request.is_object()) check_request(request);
            throw;
        }
        std::lock_guard hold(mutex_);
        faults_.push_back("the package answered where it was to raise");
        // The nested try is over by now, so this rethrows the inner library's own exception.
        throw;
    }
    script("order_send", answer ? *answer : Json(nullptr));
    auto result = python_->order_send(request);
    // The check looks values up by field name, so requests that are not objects are left out.
    if (request.is_object()) check_request(request);
    return result;
}

}  // namespace copier::testutil

/*
 * Runs the readiness check as a chain in which each stage needs the one before: load the Python
 * bridge, install it as the adapter's library, connect, then query account, terminal and symbols.
 * Facts are printed as they are found, so a failure leaves the earlier ones above the verdict.
 * Failed stages end through one helper that prints the reason and yields exit status 1.
 */
#include "termcheck/termcheck.h"

#include <exception>

#include "core/json.h"
#include "mt5/mt5_adapter.h"
#include "mt5/python_terminal.h"

namespace copier::termcheck {

namespace {

int not_ready(std::ostream& out, const std::string& reason) {
    out << "NOT READY: " << reason << "\n";
    return 1;
}

// A missing key is shown as the text form of JSON null, so an incomplete record still gives a full
// line.
std::string field(const json::Json& record, const char* key) {
    const json::Json* v = json::member(record, key);
    return json::text_form(v ? *v : json::Json(nullptr));
}

}  // namespace

int run(const std::optional<std::string>& terminal_path, std::ostream& out) {
    std::shared_ptr<mt5::PythonTerminal> terminal;
    try {
        terminal = mt5::PythonTerminal::load();
    } catch (const std::exception& e) {
        // The interpreter may have started and only the import failed.
        const auto& info = mt5::python::runtime_info();
        // An empty executable means there is no interpreter to report, so only the verdict is
        // printed.
        if (!info.executable.empty()) {
            out << "python: " << info.executable << " (" << info.version << ")\n";
        }
        return not_ready(out, e.what());
    }
    out << "python: " << terminal->runtime().executable << " (" << terminal->runtime().version
        << ")\n";
    const std::string version = terminal->package_version();
    out << "MetaTrader5: " << (version.empty() ? "unknown version" : version) << "\n";

    try {
        // The adapter calls below are free functions that take no terminal, so the library has to
        // be set before connect().
        mt5::set_terminal_library(terminal);
        if (!mt5::connect(nullptr, terminal_path)) {
            const std::string error = terminal->last_error();
            out << "initialize: failed " << error << "\n";
            return not_ready(out, "the terminal did not initialize: " + error);
        }
        out << "initialize: ok" << (terminal_path ? " (" + *terminal_path + ")" : "") << "\n";

        const json::Json account = mt5::account_info();
        out << "account: login=" << field(account, "login")
            << " server=" << field(account, "server") << " balance=" << field(account, "balance")
            << "\n";

        const json::Json info = mt5::terminal_info();
        const bool allowed = mt5::terminal_trade_allowed();
        out << "terminal: build=" << field(info, "build")
            << " automated trading=" << (allowed ? "allowed" : "NOT allowed") << "\n";

        // The count is kept in a local because it is judged only after shutdown().
        const std::size_t symbols = mt5::list_symbol_names().size();
        out << "symbols: " << symbols << "\n";
        mt5::shutdown();

        // Judged only now so that the symbol count is printed even when trading is off. With
        // trading off and zero symbols, only the trading reason is given.
        if (!allowed) {
            return not_ready(out, "automated trading is off: turn on Algo Trading in the terminal");
        }
        if (symbols == 0) return not_ready(out, "the terminal lists no symbols");
    } catch (const std::exception& e) {
        return not_ready(out, e.what());
    }
    out << "READY: this machine can copy trades\n";
    return 0;
}

}  // namespace copier::termcheck

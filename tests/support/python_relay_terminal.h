#pragma once
// Runs another terminal library's answers through the Python bridge: every call first asks the
// inner library (a fake or the simulator, which records it), hands that answer to the stand-in
// MetaTrader5 package as its next answer, then makes the same call through PythonTerminal and
// answers what came back. Tests written against the inner library thus run unchanged over
// C++ -> Python -> C++, and every order_send request is checked as the package received it:
// the same fields and values, with the Python type the package documents for each.
//
// Needs PYTHONPATH to hold tests/python before the interpreter starts (use_standin_package()).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mt5/python_terminal.h"
#include "mt5/terminal_library.h"

namespace copier::testutil {

// Puts the stand-in package on PYTHONPATH (for an interpreter not started yet) and answers the
// stand-in's module, reset to its starting state. Throws when no interpreter can be started.
std::shared_ptr<mt5::PythonTerminal> use_standin_package();

class PythonRelayTerminal : public mt5::TerminalLibrary {
  public:
    using Json = mt5::Json;

    PythonRelayTerminal(std::shared_ptr<mt5::TerminalLibrary> inner,
                        std::shared_ptr<mt5::PythonTerminal> python);

    // Every difference seen between a request and what the package received, and every field
    // of the wrong Python type; empty when all went through faithfully.
    std::vector<std::string> request_faults() const;
    // The requests as the package received them: {"request": ..., "types": {field: type}}.
    std::vector<Json> received_requests();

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
    // The inner library's: constants are read from the package once, at import.
    const mt5::LibraryConstants& constants() const override { return inner_->constants(); }

  private:
    void script(const char* function, const Json& answer);
    void check_request(const Json& request);

    std::shared_ptr<mt5::TerminalLibrary> inner_;
    std::shared_ptr<mt5::PythonTerminal> python_;
    mutable std::mutex mutex_;
    std::vector<std::string> faults_;
};

}  // namespace copier::testutil

#pragma once
// The terminal integration library as the terminal's own Python package (MetaTrader5), driven
// through the embedded interpreter.
//
// Each operation calls the package function of the same name. Records come back as named
// tuples and are turned through _asdict() into JSON objects with their exact types; None is
// "absent". A Python exception inside a call fails that operation (RuntimeError naming the
// function, the exception type and its text) and leaves the interpreter usable. The global lock
// is taken for each call and released after it.

#include <memory>
#include <optional>
#include <string>

#include "mt5/python_runtime.h"
#include "mt5/terminal_library.h"

namespace copier::mt5 {

class PythonTerminal final : public TerminalLibrary {
  public:
    // Starts the interpreter when needed and imports `module`; throws RuntimeError with the
    // reason (no interpreter, import failure, a required constant missing).
    static std::shared_ptr<PythonTerminal> load(const std::string& module = "MetaTrader5");

    bool initialize(const std::optional<std::string>& path) override;
    void shutdown() override;
    // Python's own text of the (code, description) tuple.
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

    // Calls `function` of the module with `args` (a JSON array) and `kwargs` (a JSON object),
    // converted as plain values; the answer as JSON, absent for None.
    std::optional<Json> call(const std::string& function, const Json& args = Json::array(),
                             const Json& kwargs = Json::object());
    // The package's __version__, empty when it has none.
    std::string package_version();
    const python::RuntimeInfo& runtime() const { return python::runtime_info(); }

    // The request as the dict order_send receives: ints, floats and texts as the package
    // documents them for each field (a whole volume stays a float).
    static PyObject* request_dict(const python::Api& api, const Json& request);

  private:
    PythonTerminal(const python::Api& api, PyObject* module);

    const python::Api& api_;
    // The imported module; kept for the life of the process, like the interpreter itself.
    PyObject* module_;
    LibraryConstants constants_;
};

}  // namespace copier::mt5

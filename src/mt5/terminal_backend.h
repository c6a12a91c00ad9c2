#pragma once
// Which terminal integration library the adapter talks to, settled on first use.
//
// MT5_BACKEND unset or "python" selects the terminal's Python package (MetaTrader5) through an
// embedded interpreter. When no interpreter is found or the import fails, the backend is
// unavailable for that use only: the next use looks again, so installing the package while the
// application runs is enough. MT5_BACKEND=sim selects the built-in simulated terminal, set up
// from the JSON file named by MT5_SIM_CONFIG when that is set, and keeping its positions in the
// file named by MT5_SIM_STATE when that is set. Any other value is unavailable.
// Each unavailable choice is logged as one error line saying why.

#include <memory>
#include <string>

#include "core/logger.h"
#include "mt5/terminal_library.h"

namespace copier::mt5 {

class SimTerminal;

inline constexpr const char* UNAVAILABLE_MESSAGE =
    "MetaTrader5 package not available. Install requirements and run on Windows with MT5 "
    "terminal.";

struct TerminalBackend {
    // Null when no library could be loaded.
    std::shared_ptr<TerminalLibrary> library;
    // Why the library is missing; empty when it is there.
    std::string unavailable_reason;
};

// Chooses the backend from the environment, without remembering the choice. Why a choice is
// unavailable goes to `logger` (when given) as one error line.
TerminalBackend backend_from_environment(const logging::LoggerPtr& logger = nullptr);

// The simulated terminal that MT5_SIM_CONFIG and MT5_SIM_STATE describe. Throws RuntimeError
// naming the file that cannot be read.
std::shared_ptr<SimTerminal> sim_from_environment();

// The backend in use; the first call settles it from the environment.
TerminalBackend current_backend();

// The backend when one was settled already; never loads one (for the detach at close).
TerminalBackend settled_backend();

// Installs `library` as the backend (null: the library is unavailable). For tests and embedders
// that build their own terminal; it replaces whatever was settled before.
void set_terminal_library(std::shared_ptr<TerminalLibrary> library);

// Where the backend's choice is reported (the application's logger); none by default.
void set_backend_logger(logging::LoggerPtr logger);

// Forgets the settled backend, so that the next use reads the environment again.
void reset_terminal_backend();

}  // namespace copier::mt5

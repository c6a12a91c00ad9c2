#pragma once
// Which terminal integration library the adapter talks to, settled once on first use.
//
// MT5_BACKEND=sim selects the built-in simulated terminal, set up from the JSON file named by
// MT5_SIM_CONFIG when that is set. Unset, or any other value, selects the real library, which
// this build cannot load: the adapter then reports itself unavailable.

#include <memory>
#include <string>

#include "mt5/terminal_library.h"

namespace copier::mt5 {

inline constexpr const char* UNAVAILABLE_MESSAGE =
    "MetaTrader5 package not available. Install requirements and run on Windows with MT5 "
    "terminal.";

struct TerminalBackend {
    // Null when no library could be loaded.
    std::shared_ptr<TerminalLibrary> library;
    // Why the library is missing; empty when it is there.
    std::string unavailable_reason;
};

// Chooses the backend from the environment, without remembering the choice.
TerminalBackend backend_from_environment();

// The backend in use; the first call settles it from the environment.
TerminalBackend current_backend();

// Installs `library` as the backend (null: the library is unavailable). For tests and embedders
// that build their own terminal; it replaces whatever was settled before.
void set_terminal_library(std::shared_ptr<TerminalLibrary> library);

// Forgets the settled backend, so that the next use reads the environment again.
void reset_terminal_backend();

}  // namespace copier::mt5

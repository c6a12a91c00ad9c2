#include "mt5/terminal_backend.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "mt5/sim_terminal.h"

namespace copier::mt5 {

namespace {

struct BackendState {
    std::mutex mutex;
    bool settled = false;
    TerminalBackend backend;
};

BackendState& state() {
    static BackendState s;
    return s;
}

}  // namespace

TerminalBackend backend_from_environment() {
    const char* choice = std::getenv("MT5_BACKEND");
    if (!choice || std::string_view(choice) != "sim") {
        // The real integration library exists only for Windows; this build has no bridge to it.
        return {nullptr, UNAVAILABLE_MESSAGE};
    }
    const char* config = std::getenv("MT5_SIM_CONFIG");
    try {
        if (!config || !*config) return {std::make_shared<SimTerminal>(), {}};
        return {SimTerminal::from_file(config), {}};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

TerminalBackend current_backend() {
    auto& s = state();
    std::lock_guard hold(s.mutex);
    if (!s.settled) {
        s.backend = backend_from_environment();
        s.settled = true;
    }
    return s.backend;
}

void set_terminal_library(std::shared_ptr<TerminalLibrary> library) {
    auto& s = state();
    std::lock_guard hold(s.mutex);
    s.backend.unavailable_reason = library ? "" : UNAVAILABLE_MESSAGE;
    s.backend.library = std::move(library);
    s.settled = true;
}

void reset_terminal_backend() {
    auto& s = state();
    std::lock_guard hold(s.mutex);
    s.backend = {};
    s.settled = false;
}

}  // namespace copier::mt5

/*
 * Picks a terminal library from environment variables and keeps the choice in one process-wide
 * record that a mutex guards. The first request for the current backend loads it under that lock,
 * so concurrent first callers wait and share one instance. Callers receive copies holding a shared
 * pointer, so a library they still use outlives a replacement or reset here.
 */
#include "mt5/terminal_backend.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "mt5/python_terminal.h"
#include "mt5/sim_terminal.h"

namespace copier::mt5 {

namespace {

struct BackendState {
    std::mutex mutex;
    bool settled = false;
    TerminalBackend backend;
    logging::LoggerPtr logger;
};

BackendState& state() {
    static BackendState s;
    return s;
}

}  // namespace

TerminalBackend backend_from_environment(const logging::LoggerPtr& logger) {
    const char* choice = std::getenv("MT5_BACKEND");
    const std::string_view name = choice ? choice : "";
    if (name.empty() || name == "python") {
        try {
            return {PythonTerminal::load(), {}};
        } catch (const std::exception& e) {
            if (logger) logger->error(std::string("mt5_backend_unavailable: python: ") + e.what());
            return {nullptr, UNAVAILABLE_MESSAGE};
        }
    }
    if (name != "sim") {
        if (logger) {
            logger->error("mt5_backend_unavailable: unknown MT5_BACKEND=" + std::string(name) +
                          " (python or sim)");
        }
        return {nullptr, UNAVAILABLE_MESSAGE};
    }
    try {
        return {sim_from_environment(), {}};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

std::shared_ptr<SimTerminal> sim_from_environment() {
    const char* config = std::getenv("MT5_SIM_CONFIG");
    // An empty variable counts as unset, here and for the state file below.
    auto sim = config && *config ? SimTerminal::from_file(config) : std::make_shared<SimTerminal>();
    const char* state = std::getenv("MT5_SIM_STATE");
    // Comes after the configuration is applied, so an existing state file's account and positions
    // replace the configured ones.
    if (state && *state) sim->keep_state_in(state);
    return sim;
}

TerminalBackend current_backend() {
    auto& s = state();
    std::lock_guard hold(s.mutex);
    if (!s.settled) {
        s.backend = backend_from_environment(s.logger);
        // A Python backend that could not be loaded is looked for again next time.
        const char* choice = std::getenv("MT5_BACKEND");
        const std::string_view name = choice ? choice : "";
        // A failed sim or unknown name is settled too: with "sim" and an unreadable file, library
        // is null but the name test gives true, so later calls return the same reason until a
        // reset or an installed library.
        s.settled = s.backend.library || !(name.empty() || name == "python");
    }
    return s.backend;
}

TerminalBackend settled_backend() {
    auto& s = state();
    std::lock_guard hold(s.mutex);
    return s.settled ? s.backend : TerminalBackend{};
}

void set_terminal_library(std::shared_ptr<TerminalLibrary> library) {
    auto& s = state();
    std::lock_guard hold(s.mutex);
    // Tested before the move below, which leaves `library` null.
    s.backend.unavailable_reason = library ? "" : UNAVAILABLE_MESSAGE;
    s.backend.library = std::move(library);
    s.settled = true;
}

void set_backend_logger(logging::LoggerPtr logger) {
    auto& s = state();
    std::lock_guard hold(s.mutex);
    s.logger = std::move(logger);
}

void reset_terminal_backend() {
    auto& s = state();
    std::lock_guard hold(s.mutex);
    // The logger stays set.
    s.backend = {};
    s.settled = false;
}

}  // namespace copier::mt5

#pragma once
// mt5_slave --headless: the copy engine without a window or a display. It attaches the terminal
// (trying again every 10 s after a failed or refused attempt), then connects the hub; log lines
// also go to standard output; Ctrl+C, SIGTERM, SIGHUP, Ctrl+Break and closing the console run the
// close sequence. Start-up and shutdown are the runtime's (runtime/runtime.h). An update on offer
// is logged, never applied.

#include <filesystem>
#include <functional>
#include <string>

#include "core/logger.h"

namespace copier::headless {

struct HeadlessOptions {
    std::string profile;  // "" for the default profile
    bool after_update = false;
    // Starts the update check in the background (the program's, which logs an offer); none: no
    // check (a build without the updater).
    std::function<void(const std::filesystem::path& settings_path, logging::LoggerPtr log)>
        start_update_check;
};

// Exit status: 0 after a clean stop, 1 when the copier cannot start (the reason on standard
// error).
int run_headless(const HeadlessOptions& options);

// The log line of an update on offer: logged, never applied without a window.
std::string update_not_applied_line(const std::string& version);

// mt5_slave --export-history FILE [--since YYYY-MM-DD]: the history of the current profile as
// CSV, without a window and without the data folder's lock (the running copier may go on
// writing). 0 with "exported N rows to FILE" on standard output; 1 with the reason on standard
// error; 2 for a date that does not exist.
int run_history_export(const std::string& file, const std::string& since);

}  // namespace copier::headless

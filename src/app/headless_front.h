#pragma once
// mt5_slave --headless: the copy engine without a window or a display. It attaches the terminal
// (trying again every 10 s), then connects the hub; log lines also go to standard output; Ctrl+C,
// SIGTERM, Ctrl+Break and closing the console run the close sequence. An update on offer is
// logged, never applied.

#include <string>

namespace copier::app {

// Exit status: 0 after a clean stop, 1 when the copier cannot start (the reason on standard
// error).
int run_headless(const std::string& profile, bool after_update);

}  // namespace copier::app

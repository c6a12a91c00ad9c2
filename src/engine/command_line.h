#pragma once
// The program's command line:
//   mt5_slave [--profile NAME] [--headless | --minimized] [--after-update]
//   mt5_slave --export-history FILE [--profile NAME] [--since YYYY-MM-DD]
//   mt5_slave --help | --version
// Arguments with one leading dash (-platform offscreen, ...) are the window toolkit's and are
// left to it; the headless mode takes none of them.

#include <optional>
#include <string>
#include <vector>

namespace copier::engine {

struct CommandLine {
    bool headless = false;
    // The window starts hidden in the tray (or minimized where there is none): how "Start with
    // Windows" starts it.
    bool minimized = false;
    bool help = false;
    bool version = false;
    // Started by the update script: the previous process may still be ending.
    bool after_update = false;
    std::string profile;  // "" for the default profile
    // --export-history FILE: write the history to FILE as CSV and end, without a window.
    std::optional<std::string> export_history;
    std::string since;  // --since YYYY-MM-DD (UTC), "" for the whole history
    // Set when the line cannot be used: the message for standard error (exit status 2).
    std::optional<std::string> error;
};

CommandLine parse_command_line(const std::vector<std::string>& args);

// The --help text, ending with a line break.
std::string usage_text();

// What the program does before anything else: a usage error (message and usage on standard
// error, 2), --help or --version (printed, 0). Nothing when it is to run.
std::optional<int> answer_without_running(const CommandLine& line, const char* program);

}  // namespace copier::engine

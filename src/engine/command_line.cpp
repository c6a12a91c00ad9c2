/*
 * Turns the argument list into a CommandLine and answers the calls that need no running program.
 * parse_command_line does not print or throw for a bad argument; it records the first error and
 * reads on. answer_without_running then prints that error, the help or the version and returns an
 * exit code, or nothing when the program should go on. It has to be asked before the other fields
 * are used, since they may hold rejected values.
 */
#include "engine/command_line.h"

#include <cstdio>

#include "core/appdata.h"
#include "engine/app_paths.h"

namespace copier::engine {

namespace {

// Checks the form only: ten characters, dashes at positions 4 and 7, digits elsewhere.
// "2024-01-31" passes, "2024-1-31" fails on its length.
bool looks_like_day(const std::string& text) {
    if (text.size() != 10) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    // Keeps the first error, so the message names the first problem met and not one that follows
    // from it.
    auto fail = [&line](std::string message) {
        if (!line.error) line.error = std::move(message);
    };
    // Arguments not known here; they are judged after the loop, when it is known whether
    // --headless was given anywhere.
    std::vector<std::string> foreign;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--headless") {
            line.headless = true;
        } else if (arg == "--minimized") {
            line.minimized = true;
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (arg == "--after-update") {
            line.after_update = true;
        } else if (arg == "--export-history" || arg == "--since") {
            if (i + 1 >= args.size()) {
                fail(arg + (arg == "--since" ? " needs a date (YYYY-MM-DD)" : " needs a file"));
                continue;
            }
            // Takes the next argument whatever it looks like and steps over it. In "--since
            // --headless" the second word is the date, which fails the check, and headless stays
            // off.
            const std::string& value = args[++i];
            if (arg == "--since") {
                if (!looks_like_day(value)) fail("--since: \"" + value + "\" is not YYYY-MM-DD");
                line.since = value;
            } else {
                if (value.empty()) fail("--export-history needs a file");
                line.export_history = value;
            }
        } else if (arg == "--profile" || arg.rfind("--profile=", 0) == 0) {
            std::string name;
            if (arg == "--profile") {
                if (i + 1 >= args.size()) {
                    fail("--profile needs a name");
                    continue;
                }
                // The two spellings meet here: "--profile demo" and "--profile=demo" both give
                // "demo".
                name = args[++i];
            } else {
                name = arg.substr(std::string("--profile=").size());
            }
            // Asked before the general check, so that a device name gets the message that explains
            // it.
            if (appdata::reserved_device_name(name)) {
                fail("--profile: \"" + name + "\" is a name Windows keeps for a device");
            } else if (!appdata::valid_profile_name(name)) {
                fail("--profile: \"" + name +
                     "\" is not a valid name (letters, digits, '-' and '_', at most 32)");
            }
            line.profile = name;
        } else if (arg.rfind("--", 0) == 0) {
            // Only a double dash is refused; an argument with a single dash goes to the toolkit's
            // list below.
            fail("unknown option: " + arg);
        } else {
            // The window toolkit's own options and their values (-platform offscreen).
            foreign.push_back(arg);
        }
    }
    // Without a window there is no toolkit to take these arguments. This and the next checks run
    // after the loop, so the order of the options does not matter.
    if (line.headless && !foreign.empty()) fail("unexpected argument: " + foreign.front());
    if (line.export_history && line.headless) fail("--export-history runs without --headless");
    if (line.minimized && line.headless) fail("--minimized is for the window, not --headless");
    if (!line.since.empty() && !line.export_history) fail("--since goes with --export-history");
    return line;
}

std::string usage_text() {
    return "usage: mt5_slave [--profile NAME] [--headless | --minimized]\n"
           "       mt5_slave --export-history FILE [--profile NAME] [--since YYYY-MM-DD]\n"
           "       mt5_slave --help | --version\n"
           "\n"
           "  --headless      copy without a window: connect the terminal, then the hub; log\n"
           "                  lines also go to standard output; Ctrl+C or SIGTERM stops\n"
           "  --minimized     start the window hidden in the tray (minimized without a tray)\n"
           "  --profile NAME  keep this profile's data and logs apart (profiles/NAME in the data\n"
           "                  folder); letters, digits, '-' and '_', at most 32; not a device\n"
           "                  name of Windows (CON, NUL, COM1, ...)\n"
           "  --export-history FILE\n"
           "                  write the profile's history of copies to FILE as CSV (UTF-8, UTC\n"
           "                  times) and end; with --since, only from that day (UTC) on\n"
           "  --help          this text\n"
           "  --version       the program's version\n";
}

// The error comes first: "--help --bogus" reports the unknown option on standard error and gives
// 2, not the help and 0. Help in turn wins over the version.
std::optional<int> answer_without_running(const CommandLine& line, const char* program) {
    if (line.error) {
        std::fprintf(stderr, "%s: %s\n%s", program, line.error->c_str(), usage_text().c_str());
        return 2;
    }
    if (line.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (line.version) {
        // Copied into strings because %s needs a terminating zero, which a string_view does not
        // promise.
        std::printf("%s %s\n", std::string(APP_NAME).c_str(), std::string(APP_VERSION).c_str());
        return 0;
    }
    // Nothing to answer: the caller goes on with the parsed options.
    return std::nullopt;
}

}  // namespace copier::engine

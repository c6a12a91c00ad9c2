// mt5_slave_headless: the headless copier alone, for machines and builds without the window
// toolkit (a server, the Windows check under Wine). The same as `mt5_slave --headless`, less the
// update check.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/appdata.h"
#include "engine/app_paths.h"
#include "engine/command_line.h"
#include "headless/headless_front.h"

int main(int argc, char** argv) {
    using namespace copier;
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool exporting = std::find(args.begin(), args.end(), "--export-history") != args.end();
    if (!exporting) args.insert(args.begin(), "--headless");
    const engine::CommandLine line = engine::parse_command_line(args);
    if (const auto answered = engine::answer_without_running(line, "mt5_slave_headless"))
        return *answered;
    try {
        appdata::set_profile(line.profile);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start: %s\n", e.what());
        return EXIT_FAILURE;
    }
    if (line.export_history) return headless::run_history_export(*line.export_history, line.since);
    headless::HeadlessOptions options;
    options.profile = line.profile;
    options.after_update = line.after_update;
    return headless::run_headless(options);
}

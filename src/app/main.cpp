// The program: reads the command line, then runs either the window or the headless copier over
// the same engine.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>

#include "app/app_application.h"
#include "app/crash_handlers.h"
#include "app/safe_slave_app.h"
#include "app/translations.h"
#include "app/tray.h"
#include "core/appdata.h"
#include "core/instance_lock.h"
#include "engine/app_paths.h"
#include "engine/command_line.h"
#include "headless/headless_front.h"
#include "update/updater.h"

namespace {

// Stands on standard error always, and in a message box wherever a screen shows one.
void refuse_second_copy(const std::filesystem::path& folder) {
    const std::string text = copier::instance::folder_in_use_message(folder);
    std::fprintf(stderr, "%s\n", text.c_str());
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    QMessageBox::critical(
        nullptr,
        QString::fromUtf8(copier::engine::APP_NAME.data(),
                          static_cast<qsizetype>(copier::engine::APP_NAME.size())),
        QString::fromStdString(text));
}

int run_window(int& argc, char** argv, const copier::engine::CommandLine& line) {
    using namespace copier::app;
    // Before any window exists: the data folder, its first-run files and the logs folder.
    const copier::engine::AppPaths paths = copier::engine::resolve_app_paths();
    AppApplication application(argc, argv);
    // The system's language where the build carries it; English otherwise.
    install_translation(application);
    // Held until the process ends.
    const auto lock = copier::engine::lock_data_folder(paths, line.after_update);
    if (!lock) {
        refuse_second_copy(paths.settings_path.parent_path());
        return EXIT_FAILURE;
    }
    SafeSlaveAppOptions options;
    options.profile = line.profile;
    QPointer<SafeSlaveApp> window = new SafeSlaveApp(paths, options);
    show_at_start(window, line.minimized, QSystemTrayIcon::isSystemTrayAvailable());
    const int code = application.exec();
    // Closing the window deletes it later; make sure it is gone (its close sequence ran).
    delete window.data();
    if (terminal_call_left_running()) {
        // A terminal call that hangs keeps its thread: end without running static destructors,
        // which that thread may still be using.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace copier;
    return app::run_main_guarded([&] {
        const std::vector<std::string> args(argv + 1, argv + argc);
        const engine::CommandLine line = engine::parse_command_line(args);
        if (const auto answered = engine::answer_without_running(line, "mt5_slave"))
            return *answered;
        appdata::set_profile(line.profile);
        if (line.export_history)
            return headless::run_history_export(*line.export_history, line.since);
        if (line.headless) {
            headless::HeadlessOptions options;
            options.profile = line.profile;
            options.after_update = line.after_update;
            options.start_update_check = [](const std::filesystem::path& settings_path,
                                            logging::LoggerPtr log) {
                updater::_maybe_check_updates_async(
                    settings_path, std::string(engine::APP_VERSION), log,
                    [log](const updater::UpdateManifest& offer) {
                        log->warning(headless::update_not_applied_line(offer.version));
                    });
            };
            return headless::run_headless(options);
        }
        return run_window(argc, argv, line);
    });
}

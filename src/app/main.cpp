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
#include "app/main_window.h"
#include "app/translations.h"
#include "app/tray.h"
#include "core/appdata.h"
#include "engine/app_paths.h"
#include "engine/command_line.h"
#include "headless/headless_front.h"
#include "runtime/runtime.h"
#include "update/updater.h"

namespace {

using namespace copier;

// Stands on standard error always, and in a message box wherever a screen shows one.
void show_start_failure(const runtime::StartFailure& failure) {
    const std::string text = failure.kind() == runtime::StartFailure::Kind::FolderInUse
                                 ? std::string(failure.what())
                                 : std::string("cannot start: ") + failure.what();
    std::fprintf(stderr, "%s\n", text.c_str());
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    QMessageBox::critical(
        nullptr,
        QString::fromUtf8(engine::APP_NAME.data(), static_cast<qsizetype>(engine::APP_NAME.size())),
        QString::fromStdString(failure.what()));
}

int run_window(int& argc, char** argv, const engine::CommandLine& line) {
    using namespace copier::app;
    // Before any window exists: the data folder, its first-run files and the logs folder.
    runtime::StartOptions start;
    start.paths = engine::resolve_app_paths();
    start.after_update = line.after_update;
    start.profile = line.profile;
    start.log_queue = std::make_shared<logging::LogQueue>();
    AppApplication application(argc, argv);
    // The system's language where the build carries it; English otherwise.
    install_translation(application);
    std::unique_ptr<runtime::Runtime> started;
    try {
        started = runtime::Runtime::start(std::move(start));
    } catch (const runtime::StartFailure& failure) {
        show_start_failure(failure);
        return EXIT_FAILURE;
    }
    MainWindowOptions options;
    options.profile = line.profile;
    QPointer<MainWindow> window = new MainWindow(std::move(started), options);
    show_at_start(window, line.minimized, QSystemTrayIcon::isSystemTrayAvailable());
    const int code = application.exec();
    // Closing the window deletes it later; make sure it is gone (its close sequence ran).
    delete window.data();
    return runtime::finish(code);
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
                updater::maybe_check_updates_async(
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

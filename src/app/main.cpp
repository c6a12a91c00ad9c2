// The program: prepares the data folder, makes sure no other copy uses it, builds the main
// window and runs the UI loop.

#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

#include "app/app_application.h"
#include "app/app_paths.h"
#include "app/crash_handlers.h"
#include "app/safe_slave_app.h"
#include "core/instance_lock.h"

namespace {

// An update restarts the program while the copy it replaces may still be ending.
constexpr double INSTANCE_LOCK_WAIT_S = 5.0;

// Stands on standard error always, and in a message box wherever a screen shows one.
void refuse_second_copy(const std::filesystem::path& folder) {
    const std::string text = copier::instance::folder_in_use_message(folder);
    std::fprintf(stderr, "%s\n", text.c_str());
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    QMessageBox::critical(
        nullptr, QString::fromUtf8(copier::app::APP_NAME.data(), copier::app::APP_NAME.size()),
        QString::fromStdString(text));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace copier::app;
    return run_main_guarded([&] {
        // Before any window exists: the data folder, its first-run files and the logs folder.
        const AppPaths paths = resolve_app_paths();
        const std::filesystem::path data_folder = paths.settings_path.parent_path();
        AppApplication application(argc, argv);
        // Held until the process ends.
        const auto lock =
            copier::instance::InstanceLock::acquire(data_folder, INSTANCE_LOCK_WAIT_S);
        if (!lock) {
            refuse_second_copy(data_folder);
            return EXIT_FAILURE;
        }
        QPointer<SafeSlaveApp> window = new SafeSlaveApp(paths);
        window->show();
        const int code = application.exec();
        // Closing the window deletes it later; make sure it is gone, which waits for a terminal
        // job still running.
        delete window.data();
        return code;
    });
}

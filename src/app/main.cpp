// The program: prepares the data folder, builds the main window and runs the UI loop.

#include <QPointer>

#include "app/app_application.h"
#include "app/app_paths.h"
#include "app/crash_handlers.h"
#include "app/safe_slave_app.h"

int main(int argc, char** argv) {
    using namespace copier::app;
    return run_main_guarded([&] {
        // Before any window exists: the data folder, its first-run files and the logs folder.
        const AppPaths paths = resolve_app_paths();
        AppApplication application(argc, argv);
        QPointer<SafeSlaveApp> window = new SafeSlaveApp(paths);
        window->show();
        const int code = application.exec();
        // Closing the window deletes it later; make sure it is gone, which waits for a terminal
        // job still running.
        delete window.data();
        return code;
    });
}

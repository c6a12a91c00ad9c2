#pragma once
// The application object for Qt tests. The test programs use gtest's own main, so the
// application is created on first use and kept for the whole program (Qt allows one per
// process). It is our AppApplication, so failures escaping UI callbacks reach the same hook as
// in the real program.

#include <QCoreApplication>
#include <QTest>

#include "app/app_application.h"

namespace copier::testutil {

inline app::AppApplication& qt_app() {
    static app::AppApplication* app = [] {
        // Headless also when the program is started by hand rather than by CTest.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "app_test";
        static char* argv[] = {name, nullptr};
        return new app::AppApplication(argc, argv);  // never destroyed: outlives every test
    }();
    return *app;
}

// Runs the UI loop until `done` holds or `timeout_ms` passes; true when it held.
template <typename Pred>
bool run_loop_until(Pred done, int timeout_ms = 5000) {
    qt_app();
    return QTest::qWaitFor(done, timeout_ms);
}

}  // namespace copier::testutil

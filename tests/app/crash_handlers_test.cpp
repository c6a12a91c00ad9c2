// The action wrapper and the three failure handlers: UI callbacks, other threads, main flow.

#include "app/crash_handlers.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include "app/safe_action.h"
#include "core/errors.h"
#include "core/thread_guard.h"
#include "engine/settings.h"
#include "qt_test_env.h"
#include "recording_dialogs.h"
#include "support/captured_log.h"

namespace copier::app {
using namespace copier::engine;
namespace {

// GoogleTest builds a new fixture for each test, so record and dialog counts start from zero.
// SetUp installs the hooks again to point them at this test's log and dialogs.
class CrashHandlers : public ::testing::Test {
  protected:
    void SetUp() override {
        testutil::qt_app();
        install_crash_hooks(log.logger(), dialogs);
    }
    testutil::CapturedLog log;
    std::shared_ptr<testutil::RecordingDialogs> dialogs =
        std::make_shared<testutil::RecordingDialogs>();
};

// Follows a failure through safe(): the slot throws, the wrapper logs and shows it, and the second
// click proves that the button still works.
TEST_F(CrashHandlers, WrappedButtonActionThatFailsIsLoggedAndShownAndTheWindowGoesOn) {
    QPushButton button("Connect HUB");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, &button,
                     safe(
                         [&] {
                             ++clicks;
                             entry_whole_number("50a5", "hub_port");  // what Connect HUB meets
                         },
                         log.logger(), dialogs));
    // click() runs the slot before it returns, so the counts can be read without running the event
    // loop.
    button.click();
    button.click();

    EXPECT_EQ(clicks, 2);
    const auto records = log.matching("ui_action_failed");
    // A wrong count must stop the test here, since the checks below index into the records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, logging::ERROR);
    EXPECT_NE(records[0].msg.find("Traceback"), std::string::npos);
    // The log line carries the error's type, "ValueError: "; the dialog text checked below has the
    // message without it.
    EXPECT_NE(records[0].msg.find("ValueError: hub_port: not a number: \"50a5\""),
              std::string::npos);
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[0].kind, "error");
    EXPECT_EQ(dialogs->shown[0].title, "Error");
    EXPECT_EQ(dialogs->shown[0].text, "hub_port: not a number: \"50a5\"\n\nSee logs/slave.log");
    EXPECT_FALSE(log.contains("tk_callback_exception"));  // the wrapper caught it first

    bool ran = false;
    // The trailing parentheses call the wrapped action at once. An action that succeeds must add
    // no dialog, so the count stays at 2.
    safe([&] { ran = true; }, log.logger(), dialogs)();
    EXPECT_TRUE(ran);
    EXPECT_EQ(dialogs->shown.size(), 2u);
}

// An object whose event handler fails, like a widget callback without the wrapper.
class FailingReceiver : public QObject {
  public:
    bool event(QEvent* e) override {
        // Fails on the User event alone; other events take the normal path.
        if (e->type() == QEvent::User) throw std::out_of_range("map::at");
        return QObject::event(e);
    }
};

// Covers two ways into a handler without safe(): a timer fired by the running loop, and an event
// sent directly to an object.
TEST_F(CrashHandlers, FailureEscapingAUiCallbackIsLoggedShownAndTheLoopGoesOn) {
    QObject ctx;
    bool later_timer_ran = false;
    QTimer::singleShot(0, &ctx, [] { throw RuntimeError("pump tick failed"); });
    // Due after the failing timer, so its flag shows that the loop outlived the exception.
    QTimer::singleShot(5, &ctx, [&] { later_timer_ran = true; });
    ASSERT_TRUE(testutil::run_loop_until([&] { return later_timer_ran; }));

    FailingReceiver receiver;
    QEvent user_event(QEvent::User);
    // sendEvent delivers before it returns, and the loop has finished by now, so the timer's
    // failure is record 0 and this one is record 1.
    QCoreApplication::sendEvent(&receiver, &user_event);

    const auto records = log.matching("tk_callback_exception:");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].msg.find("| ERROR | tk_callback_exception:\n"), std::string::npos);
    EXPECT_NE(records[0].msg.find("RuntimeError: pump tick failed"), std::string::npos);
    EXPECT_NE(records[1].msg.find("map::at"), std::string::npos);
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[0].title, "Tk Error");
    EXPECT_EQ(dialogs->shown[0].text, "pump tick failed\n\nSee logs/slave.log");
    EXPECT_EQ(dialogs->shown[1].text, "map::at\n\nSee logs/slave.log");
}

// The guard must absorb what the body throws; otherwise the exception would leave the thread's
// function and terminate the test process.
TEST_F(CrashHandlers, FailureEscapingAThreadBodyEndsOnlyThatThread) {
    bool after_failure = false;
    std::thread rx([&] {
        threads::run_guarded("tcpclient-rx", [&] {
            throw ConnectionError("connection reset by peer");
            after_failure = true;
        });
    });
    // Joining first makes the plain bool and the log readable here without a race.
    rx.join();
    bool next_thread_ran = false;
    std::thread([&] { threads::run_guarded("updater", [&] { next_thread_ran = true; }); }).join();

    EXPECT_FALSE(after_failure);
    EXPECT_TRUE(next_thread_ran);
    const auto records = log.matching("thread_exception:");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].msg.find("ConnectionError: connection reset by peer"), std::string::npos);
    // A failure on a background thread is logged but opens no dialog.
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(CrashHandlers, FailureEscapingTheMainFlowIsFatal) {
    EXPECT_EQ(run_main_guarded([] { return 0; }), 0);
    // A non-zero result passes through unchanged and is not taken for a failure, so the log stays
    // empty.
    EXPECT_EQ(run_main_guarded([] { return 3; }), 3);
    EXPECT_TRUE(log.records().empty());

    // A HUB_PORT that is no whole number ends the start-up before any window exists.
    const int code = run_main_guarded([] {
        // The lookup answers for HUB_PORT alone and reports other names as unset, so the bad port
        // is what throws. The return 0 below is then never reached.
        settings_from_environment([](std::string_view name) -> std::optional<std::string> {
            if (name == "HUB_PORT") return "five";
            return std::nullopt;
        });
        return 0;
    });
    EXPECT_EQ(code, EXIT_FAILURE);
    const auto records = log.matching("fatal_exception:");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].msg.find("ValueError: HUB_PORT is not a decimal whole number: \"five\""),
              std::string::npos);
    EXPECT_TRUE(dialogs->shown.empty());
}

// A plain TEST without the fixture: the hooks are installed inside the death statement, so they
// exist in the child process and leave this one untouched.
TEST(CrashHandlersDeathTest, TerminateIsTheLastResort) {
    // The threadsafe style runs the test program again for the child instead of continuing from a
    // bare fork, which matters when threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The matcher reads the child's standard error, so the fatal line has to arrive there before
    // the process dies.
    EXPECT_DEATH(
        {
            install_crash_hooks(logging::setup_logger("fatal_test"), nullptr);
            // A thread started without the guard: nothing else catches what escapes it.
            std::thread([] { throw RuntimeError("escaped the thread"); }).join();
        },
        // Substrings, not a regular expression: "." spans lines on POSIX only.
        ::testing::AllOf(::testing::HasSubstr("fatal_exception:"),
                         ::testing::HasSubstr("RuntimeError: escaped the thread")));
}

TEST(CrashHandlersTexts, DialogTextIsTheMessageAndTheLogNote) {
    EXPECT_EQ(failure_message(std::make_exception_ptr(RuntimeError("x"))), "x");
    // An int is no std::exception and has no message to take, so a fixed text stands in for it.
    EXPECT_EQ(failure_message(std::make_exception_ptr(7)), "unknown exception");
    EXPECT_EQ(failure_dialog_text(std::make_exception_ptr(ValueError("bad"))),
              "bad\n\nSee logs/slave.log");
}

}  // namespace
}  // namespace copier::app

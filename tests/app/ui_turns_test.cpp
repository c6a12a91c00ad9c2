// UI turns: queued from any thread, they run on the application's thread in order, one per pass
// of the event loop, after every event (input, repaint) that arrived during the turn before;
// a turn whose context is gone is skipped; a modal loop inside a turn still runs the next ones.

#include "app/ui_turns.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include "qt_test_env.h"

namespace copier::app {
namespace {

// Records the events it receives by name.
class Recorder : public QObject {
  public:
    static inline const QEvent::Type INPUT = static_cast<QEvent::Type>(QEvent::registerEventType());
    static inline const QEvent::Type PAINT = static_cast<QEvent::Type>(QEvent::registerEventType());

    bool event(QEvent* e) override {
        if (e->type() == INPUT)
            seen.push_back("input");
        else if (e->type() == PAINT)
            seen.push_back("paint");
        else
            return QObject::event(e);
        return true;
    }
    std::vector<std::string> seen;
};

TEST(UiTurns, RunInOrderOnTheAppThreadEachAfterTheEventsThatArrivedDuringTheOneBefore) {
    testutil::qt_app();
    Recorder r;
    std::vector<QThread*> ran_on;
    auto turn = [&](std::string name) {
        return [&, name] {
            r.seen.push_back(name);
            ran_on.push_back(QThread::currentThread());
            // A click and a repaint request (Qt posts those at low priority) arrive meanwhile.
            QCoreApplication::postEvent(&r, new QEvent(Recorder::INPUT));
            QCoreApplication::postEvent(&r, new QEvent(Recorder::PAINT), Qt::LowEventPriority);
        };
    };
    std::thread other([&] {
        queue_ui_turn(nullptr, turn("pump"));
        queue_ui_turn(nullptr, turn("drain"));
    });
    other.join();
    queue_ui_turn(&r, turn("pump"));

    ASSERT_TRUE(testutil::run_loop_until([&] { return r.seen.size() == 9; }));
    EXPECT_EQ(r.seen, (std::vector<std::string>{"pump", "input", "paint", "drain", "input", "paint",
                                                "pump", "input", "paint"}));
    EXPECT_EQ(ran_on, std::vector<QThread*>(3, r.thread()));
}

TEST(UiTurns, TurnOfAContextGoneIsSkippedAndAModalLoopInsideATurnRunsTheNextOnes) {
    testutil::qt_app();
    std::vector<std::string> ran;
    auto gone = std::make_unique<QObject>();
    queue_ui_turn(nullptr, [&] {
        ran.push_back("modal");
        QEventLoop modal;
        queue_ui_turn(nullptr, [&] {
            ran.push_back("inside");
            modal.quit();
        });
        modal.exec();
    });
    queue_ui_turn(gone.get(), [&] { ran.push_back("gone"); });
    queue_ui_turn(nullptr, [&] { ran.push_back("after"); });
    gone.reset();

    ASSERT_TRUE(testutil::run_loop_until([&] { return ran.size() == 3; }));
    QTest::qWait(20);
    EXPECT_EQ(ran, (std::vector<std::string>{"modal", "after", "inside"}));
}

}  // namespace
}  // namespace copier::app

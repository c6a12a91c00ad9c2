// The pump's wake: any number of requests from any threads queue one run at a time; a run that
// leaves something behind queues the next one behind the events posted while it ran; the
// safety-net timer never adds a second run to a queued one; a detached wake runs nothing.

#include "app/pump_wake.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QObject>
#include <QThread>

#include "qt_test_env.h"

namespace copier::app {
namespace {

TEST(PumpWake, ManyRequestsFromManyThreadsQueueOneRunOnTheTargetsThread) {
    testutil::qt_app();
    QObject target;
    int runs = 0;
    QThread* ran_on = nullptr;
    PumpWake wake(
        &target,
        [&] {
            ++runs;
            ran_on = QThread::currentThread();
        },
        [] { return false; });

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) wake.request();
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(wake.pending());
    QTest::qWait(20);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ran_on, target.thread());
    EXPECT_FALSE(wake.pending());

    // A run queued before the detach, and any request after it, do nothing.
    wake.request();
    wake.detach();
    wake.request();
    QTest::qWait(20);
    EXPECT_EQ(runs, 1);
}

TEST(PumpWake, WhatARunLeavesBehindRunsAfterTheEventsPostedMeanwhile) {
    testutil::qt_app();
    QObject target;
    std::vector<std::string> seen;
    int left = 3;
    PumpWake* self = nullptr;
    PumpWake wake(
        &target,
        [&] {
            seen.push_back("run");
            --left;
            // Frames arriving during the run: their requests add nothing.
            self->request();
            self->request();
            // An input event arriving during the run.
            QMetaObject::invokeMethod(
                &target, [&] { seen.push_back("input"); }, Qt::QueuedConnection);
        },
        [&] { return left > 0; });
    self = &wake;

    wake.request();
    ASSERT_TRUE(testutil::run_loop_until([&] { return seen.size() == 6; }));
    QTest::qWait(20);
    EXPECT_EQ(seen, (std::vector<std::string>{"run", "input", "run", "input", "run", "input"}));
    EXPECT_FALSE(wake.pending());
}

TEST(PumpWake, TimerRunsOnlyWhenNoRunIsQueuedAndNestedInsideARun) {
    testutil::qt_app();
    QObject target;
    int runs = 0;
    bool nest = false;
    bool waiting = false;
    PumpWake* self = nullptr;
    PumpWake wake(
        &target,
        [&] {
            ++runs;
            // A modal dialog's loop inside a run lets the timer run the pump nested.
            if (std::exchange(nest, false)) self->run_now();
        },
        [&] { return std::exchange(waiting, false); });
    self = &wake;

    wake.request();
    wake.run_now();  // a run is queued: it takes what is waiting
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(testutil::run_loop_until([&] { return runs == 1; }));
    QTest::qWait(20);
    EXPECT_EQ(runs, 1);

    // No run queued: the timer runs at once, nested runs go through, and what is left behind
    // gets a queued run.
    nest = true;
    waiting = true;
    wake.run_now();
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(wake.pending());
    ASSERT_TRUE(testutil::run_loop_until([&] { return runs == 4; }));
    QTest::qWait(20);
    EXPECT_EQ(runs, 4);
    EXPECT_FALSE(wake.pending());
}

}  // namespace
}  // namespace copier::app

// The pump's wake: any number of requests from any threads queue one run at a time, a run that
// has begun can be woken again, and a detached wake does nothing.

#include "app/pump_wake.h"

#include <thread>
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
    PumpWake wake(&target, [&] {
        ++runs;
        ran_on = QThread::currentThread();
    });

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

    // Still pending until a run begins: a request between the run and its begin adds nothing.
    wake.request();
    QTest::qWait(20);
    EXPECT_EQ(runs, 1);
    wake.begin_run();
    wake.request();
    ASSERT_TRUE(testutil::run_loop_until([&] { return runs == 2; }));

    wake.begin_run();
    wake.detach();
    wake.request();
    QTest::qWait(20);
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace copier::app

// The terminal worker: one "mt5" thread, jobs in submission order, typed results, failures as
// failed results with their message, shutdown that cancels what waits and lets the running job
// finish.

#include "engine/terminal_worker.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/captured_log.h"
#include "support/thread_name.h"

namespace copier::engine {
namespace {

using namespace std::chrono_literals;

using testutil::current_thread_name;

// A job that holds the worker until released, to make "running" last as long as a test needs.
struct Gate {
    // A promise can be set only once, so a Gate serves a single job; running its job twice would
    // throw.
    std::promise<void> entered;
    std::promise<void> release;
    // Must be declared after release, because its initialiser takes the future from it.
    std::shared_future<void> released{release.get_future().share()};

    // The job keeps a pointer to this Gate and a reference to finished, so both must outlive its
    // run. finished is set after the wait, so true means that the job got past the release.
    TerminalJob<std::string> job(std::atomic<bool>& finished) {
        return [this, &finished] {
            entered.set_value();
            released.wait();
            finished = true;
            return std::string("slow");
        };
    }
};

TEST(TerminalWorker, RunsJobsOneAtATimeInSubmissionOrderOnOneMt5Thread) {
    TerminalWorker worker;
    std::mutex m;
    std::vector<int> order;
    std::vector<std::string> names;
    std::vector<std::thread::id> ids;
    std::atomic<int> running{0};
    bool overlapped = false;
    std::vector<JobFuture<int>> futures;
    for (int i = 0; i < 20; ++i) {
        futures.push_back(worker.submit([&, i] {
            // fetch_add returns the count from before, so anything but 0 means that another job
            // was inside at the same moment.
            if (running.fetch_add(1) != 0) overlapped = true;
            // Stretches each job, giving an overlap time to show.
            std::this_thread::sleep_for(1ms);
            {
                std::lock_guard lock(m);
                order.push_back(i);
                names.push_back(current_thread_name());
                ids.push_back(std::this_thread::get_id());
            }
            running.fetch_sub(1);
            return i;
        }));
    }
    // Waiting for the last job is enough: with one thread and submission order, the 19 before it
    // have ended by then.
    ASSERT_TRUE(futures.back().wait_for(5s));
    for (int i = 0; i < 20; ++i) {
        const auto result = futures[i].poll();
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok());
        EXPECT_EQ(result->value, i);
    }
    std::lock_guard lock(m);
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
    for (const auto& name : names) EXPECT_EQ(name, "mt5");
    for (const auto& id : ids) EXPECT_EQ(id, ids.front());
    EXPECT_NE(ids.front(), std::this_thread::get_id());
}

TEST(TerminalWorker, FailureInsideAJobBecomesAFailedResultAndTheNextJobStillRuns) {
    TerminalWorker worker;
    auto failing = worker.submit([]() -> int { throw RuntimeError("symbol not found"); });
    // An int carries no message, so the worker has to supply the fixed text checked below.
    auto foreign = worker.submit([]() -> int { throw 42; });
    auto next = worker.submit([] { return std::vector<std::string>{"EURUSD"}; });

    // The third job can finish only if the thread survived both throws.
    ASSERT_TRUE(next.wait_for(5s));
    EXPECT_FALSE(failing.poll()->ok());
    // Polling again returns the same result; reading it does not use it up.
    EXPECT_EQ(failing.poll()->error, "symbol not found");
    EXPECT_FALSE(foreign.poll()->ok());
    EXPECT_EQ(foreign.poll()->error, "unknown exception");
    EXPECT_TRUE(next.poll()->ok());
    EXPECT_EQ(next.poll()->value, std::vector<std::string>{"EURUSD"});
    EXPECT_LE(next.poll()->started, next.poll()->ended);
}

// The front lane goes ahead of the OPENs that wait; each lane keeps its own order.
TEST(TerminalWorker, FrontLaneJobsGoAheadOfWaitingOpens) {
    TerminalWorker worker;
    Gate gate;
    std::atomic<bool> finished{false};
    // Keeps the worker busy until the other five jobs are queued. Without it, "open 1" could run
    // before "exit 1" was even submitted.
    worker.submit(gate.job(finished), Lane::Opens);
    gate.entered.get_future().wait();
    std::mutex mutex;
    std::vector<std::string> ran;
    auto job = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            ran.push_back(name);
            return true;
        };
    };
    worker.submit(job("open 1"), Lane::Opens);
    // No lane is named, which puts the job in the front lane.
    worker.submit(job("exit 1"));
    worker.submit(job("open 2"), Lane::Opens);
    const JobFuture<bool> last = worker.submit(job("exit 2"));
    const JobFuture<bool> open_3 = worker.submit(job("open 3"), Lane::Opens);
    gate.release.set_value();
    // "open 3" is last in the rear lane, so once it is done the list is complete.
    ASSERT_TRUE(open_3.wait_for(5s));
    EXPECT_EQ(ran, (std::vector<std::string>{"exit 1", "exit 2", "open 1", "open 2", "open 3"}));
    EXPECT_TRUE(last.done());
}

TEST(TerminalWorker, ShutdownCancelsQueuedJobsAndLetsTheRunningOneFinish) {
    TerminalWorker worker;
    Gate gate;
    std::atomic<bool> running_finished{false};
    std::atomic<int> queued_ran{0};

    JobFuture<std::string> running = worker.submit(gate.job(running_finished));
    gate.entered.get_future().wait();
    std::vector<JobFuture<bool>> queued;
    for (int i = 0; i < 3; ++i)
        queued.push_back(worker.submit(
            [&] {
                ++queued_ran;
                return true;
            },
            i == 1 ? Lane::Front : Lane::Opens));
    // The running job is not counted. Of the three that wait, the one with i == 1 is in the front
    // lane, which leaves two opens.
    EXPECT_EQ(worker.queued(), 3u);
    EXPECT_EQ(worker.queued_opens(), 2u);

    worker.shutdown();  // returns while the running job is still inside its call
    EXPECT_TRUE(worker.is_shut_down());
    EXPECT_FALSE(running.done());
    for (const JobFuture<bool>& f : queued) {
        EXPECT_TRUE(f.cancelled());
        // A cancelled job has no result at all, unlike a failed one, which has a result with an
        // error.
        EXPECT_FALSE(f.poll());
    }
    // After shutdown the caller gets an exception at once, not a future that is already cancelled.
    EXPECT_THROW(worker.submit([] { return true; }), RuntimeError);

    // Has to come before join, which would otherwise wait forever for the held job.
    gate.release.set_value();
    worker.join();
    EXPECT_TRUE(running_finished);
    EXPECT_TRUE(running.done());
    EXPECT_EQ(queued_ran, 0);
}

TEST(TerminalWorker, DestroyingTheWorkerWaitsForTheRunningJob) {
    Gate gate;
    std::atomic<bool> finished{false};
    auto worker = std::make_unique<TerminalWorker>();
    JobFuture<std::string> running = worker->submit(gate.job(finished));
    gate.entered.get_future().wait();
    // reset blocks this thread, so the gate must be opened from another one.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        gate.release.set_value();
    });
    worker.reset();  // what the process does at exit
    EXPECT_TRUE(finished);
    EXPECT_TRUE(running.done());  // the result is there; nobody needs to look at it
    // The thread refers to gate, and destroying a thread that was not joined ends the process.
    releaser.join();
}

}  // namespace
}  // namespace copier::engine

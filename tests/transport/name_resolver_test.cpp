// Name look-ups within a deadline, with a look-up stand-in that answers, fails or never answers.

#include "transport/name_resolver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/name_lookup_stub.h"

namespace copier::transport {
namespace {

using testutil::NameLookupStub;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(NameResolver, AnswersFailuresAndTimeOuts) {
    NameLookupStub stub;
    stub.answer("hub.example", "10.1.2.3");
    stub.fail("nowhere.example");
    stub.hang("dead.example");

    EXPECT_EQ(resolve_host("192.168.7.9", 0.0), "192.168.7.9");  // no look-up at all
    EXPECT_EQ(resolve_host("hub.example", 2.0), "10.1.2.3");
    try {
        resolve_host("nowhere.example", 2.0);
        ADD_FAILURE() << "no failure";
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "cannot resolve host 'nowhere.example': stub refuses");
    }

    const auto start = Clock::now();
    try {
        resolve_host("dead.example", 0.2);
        ADD_FAILURE() << "no time-out";
    } catch (const TimeoutError& e) {
        EXPECT_STREQ(e.what(), "resolving 'dead.example': timed out");
    }
    EXPECT_LT(seconds_since(start), 2.0);
    EXPECT_EQ(stub.calls("192.168.7.9"), 0);
}

TEST(NameResolver, AStopEndsTheWaitAndCallersShareOneLookUpThatIsOut) {
    NameLookupStub stub;
    stub.hang("dead.example");
    std::atomic<bool> wanted{true};
    auto waiting = std::async(std::launch::async, [&] {
        try {
            resolve_host("dead.example", 60.0, [&] { return wanted.load(); });
        } catch (const ConnectionError& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    });
    ASSERT_TRUE(stub.wait_calls("dead.example", 1));
    const auto stopped_at = Clock::now();
    wanted = false;
    EXPECT_EQ(waiting.get(), "resolving 'dead.example': stopped");
    EXPECT_LT(seconds_since(stopped_at), 1.0);

    // The look-up is still out: further waits join it instead of starting more threads.
    for (int i = 0; i < 3; ++i) EXPECT_THROW(resolve_host("dead.example", 0.05), TimeoutError);
    EXPECT_EQ(stub.calls("dead.example"), 1);

    // Once it answers, a waiting caller has that answer, and the answer is not kept: the next
    // call looks up afresh.
    auto late = std::async(std::launch::async, [] { return resolve_host("dead.example", 5.0); });
    stub.release("dead.example", "10.9.9.9");
    EXPECT_EQ(late.get(), "10.9.9.9");
    stub.answer("dead.example", "10.9.9.10");
    EXPECT_EQ(resolve_host("dead.example", 5.0), "10.9.9.10");
}

}  // namespace
}  // namespace copier::transport

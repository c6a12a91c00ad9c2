// The hand-over queue's bound: a producer that asks waits for room, by count and by cost, and
// the frames' costs that feed that bound.

#include "engine/hand_over_queue.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/inbound_frames.h"
#include "core/json.h"

namespace copier::engine {
namespace {

using namespace std::chrono_literals;

// For puts that must not give up: with this predicate a put that finds no room would wait on, so a
// wrong bound shows as a hang.
const auto always = [] { return true; };

// Puts `value` on a thread of its own; `done` tells when the put returned.
struct Producer {
    // The thread keeps a reference to the queue and a pointer to this object, so the queue must
    // outlive the producer and the producer must stay where it was built.
    Producer(HandOverQueue<int>& q, int value, std::size_t cost) {
        thread = std::thread([&q, value, cost, this] {
            put = q.put_when_room(value, cost, [this] { return wanted.load(); });
            done = true;
        });
    }
    ~Producer() {
        // Cleared before the join: a put still waiting, say after a failed assertion, would
        // otherwise keep the join from returning.
        wanted = false;
        thread.join();
    }
    std::atomic<bool> wanted{true};
    std::atomic<bool> done{false};
    // A plain bool, written before `done` is set; read it only after `done` has been seen true.
    bool put = false;
    std::thread thread;
};

// Polls for about a second at most (500 times 2 ms) and returns the flag's last state.
bool eventually(const std::atomic<bool>& flag) {
    for (int i = 0; i < 500 && !flag; ++i) std::this_thread::sleep_for(2ms);
    return flag;
}

TEST(HandOverQueue, AFullQueueHoldsTheProducerUntilATakeMakesRoom) {
    struct Case {
        const char* name;
        HandOverLimits limits;
        std::vector<std::size_t> queued_costs;
        std::size_t waiting_cost;
    };
    // Limits are count, then cost. In the second case 4 + 4 + 3 = 11 exceeds 10; in the third, 50
    // can never fit beside anything.
    const Case cases[] = {
        {"count", {2, 1000}, {1, 1}, 1},
        {"cost", {100, 10}, {4, 4}, 3},
        {"value over the whole budget waits for an empty queue", {100, 10}, {1}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandOverQueue<int> q(c.limits);
        int next = 0;
        for (std::size_t cost : c.queued_costs) ASSERT_TRUE(q.put_when_room(next++, cost, always));
        Producer p(q, next, c.waiting_cost);
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(p.done) << "the producer went past a full queue";
        std::vector<int> taken;
        // Takes one value at a time, as the room needed differs by case; the producer's own value
        // may be taken here or in the drain below.
        while (!p.done) {
            if (auto v = q.get_nowait()) taken.push_back(*v);
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(p.put);
        while (auto v = q.get_nowait()) taken.push_back(*v);
        std::vector<int> expected;
        for (int i = 0; i <= next; ++i) expected.push_back(i);
        EXPECT_EQ(taken, expected);  // nothing lost, nothing reordered
        EXPECT_EQ(q.cost(), 0u);
    }
}

TEST(HandOverQueue, AProducerNoLongerWantedStopsWaitingWithoutPutting) {
    HandOverQueue<int> q(HandOverLimits{1, 1000});
    q.put(1);
    Producer p(q, 2, 1);
    // Nothing is ever taken, so the put can only end through the predicate, whether or not the
    // thread was already waiting.
    p.wanted = false;
    EXPECT_TRUE(eventually(p.done));
    EXPECT_FALSE(p.put);
    EXPECT_EQ(q.size(), 1u);
}

TEST(HandOverQueue, PutIgnoresTheBoundAndAnUnboundedQueueNeverWaits) {
    HandOverQueue<int> bounded(HandOverLimits{1, 1});
    bounded.put(1, 5);
    bounded.put(2, 5);  // the UI thread's own inserts never wait
    EXPECT_EQ(bounded.size(), 2u);
    HandOverQueue<int> unbounded;
    // The costs are only declared, not allocated; any bound on them would block here, since
    // nothing takes.
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(unbounded.put_when_room(i, 1 << 20, always));
}

TEST(FrameFootprint, CountsWhatAParsedFrameHoldsOnTheHeap) {
    const json::Json ping = json::parse(R"({"version":2,"event":"PING"})");
    const std::size_t small = frame_footprint(ping);
    EXPECT_GT(small, 100u);
    EXPECT_LT(small, 1000u);

    // Long texts and long arrays cost at least their own storage.
    const std::string long_text(100000, 'x');
    EXPECT_GT(frame_footprint(json::Json{{"event", "X"}, {"note", long_text}}), 100000u);
    json::Json many = json::Json::array();
    for (int i = 0; i < 100000; ++i) many.push_back(i);
    EXPECT_GT(frame_footprint(json::Json{{"payload", many}}), 100000 * sizeof(json::Json));
    // The text lies three objects deep, so the count must descend through every level to reach it.
    EXPECT_GT(frame_footprint(json::Json{{"a", {{"b", {{"c", long_text}}}}}}), 100000u);
}

}  // namespace
}  // namespace copier::engine

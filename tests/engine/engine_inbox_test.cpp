// The engine's ordered inbox: its bound on waiting frames, what one run takes (at most 50
// statuses and 200 frames, commands and completions uncapped up to the run's item limit, always
// in arrival order), what Stop HUB and the close remove, and that the engine publishes its state
// between two capped runs.

#include "engine/engine_inbox.h"

#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/copy_engine.h"
#include "engine/inbound_frames.h"
#include "engine_harness.h"

namespace copier::engine {
namespace {

using namespace std::chrono_literals;
using json::Json;
using Kind = InboxItem::Kind;

const auto always = [] { return true; };

// One letter per item, in the order of the run: S status, F frame, C command, D completion.
std::string letters(const std::vector<InboxItem>& run) {
    std::string out;
    for (const InboxItem& item : run) {
        switch (item.kind) {
            case Kind::Status:
                out += 'S';
                break;
            case Kind::Frame:
                out += 'F';
                break;
            case Kind::Command:
                out += 'C';
                break;
            case Kind::Completion:
                out += 'D';
                break;
        }
    }
    return out;
}

std::vector<InboxItem> take_now(EngineInbox& inbox) {
    return inbox.take_run(std::chrono::steady_clock::now(), HUB_PUMP_MAX_STATUSES,
                          HUB_PUMP_MAX_FRAMES);
}

// Puts an item of each letter's kind, in order (the letters as above).
void put_letters(EngineInbox& inbox, std::string_view letters) {
    for (char k : letters) {
        switch (k) {
            case 'S':
                inbox.put_status(1, "connected");
                break;
            case 'F':
                ASSERT_TRUE(inbox.put_frame(1, Json{{"event", "PING"}}, always));
                break;
            case 'C':
                inbox.put_command([] {});
                break;
            case 'D':
                inbox.put_completion([] {});
                break;
        }
    }
}

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

TEST(EngineInboxTest, ARunStopsAtTheFirstItemBeyondItsCapAndKeepsArrivalOrder) {
    struct Case {
        const char* name;
        std::string queued;             // as letters, oldest first
        std::vector<std::string> runs;  // what each run takes
    };
    const std::vector<Case> cases = {
        {"statuses then frames then a command",
         repeat('S', 60) + repeat('F', 250) + "C",
         {repeat('S', 50), repeat('S', 10) + repeat('F', 200), repeat('F', 50) + "C"}},
        {"a command behind the 200th frame waits for the next run",
         repeat('F', 200) + "C" + repeat('F', 10),
         {repeat('F', 200) + "C", repeat('F', 10)}},
        {"commands and completions are not capped but a run takes at most 1,000 items",
         repeat('C', 1200) + repeat('D', 300),
         {repeat('C', 1000), repeat('C', 200) + repeat('D', 300)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineInbox inbox;
        put_letters(inbox, c.queued);
        std::vector<std::string> runs;
        while (inbox.size() > 0) runs.push_back(letters(take_now(inbox)));
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(inbox.frames(), 0u);
    }
}

// A frame with a payload of `bytes` bytes of text, tagged `n`.
Json sized_frame(int n, std::size_t bytes) {
    return Json{{"event", "PING"}, {"n", n}, {"note", std::string(bytes, 'x')}};
}

// Puts a frame from a thread of its own, as the hub client's receive thread does.
struct Producer {
    Producer(EngineInbox& inbox, Json frame) {
        thread = std::thread([&inbox, frame = std::move(frame), this]() mutable {
            put = inbox.put_frame(1, std::move(frame), [this] { return wanted.load(); });
            done = true;
        });
    }
    ~Producer() {
        wanted = false;
        thread.join();
    }
    std::atomic<bool> wanted{true};
    std::atomic<bool> done{false};
    std::atomic<bool> put{false};
    std::thread thread;
};

// A full inbox holds the receive thread (and so, through TCP, the hub) until the engine takes:
// by count, by the frames' footprint, and a frame over the whole budget once no frame waits.
// Nothing is lost or reordered, and a receive thread whose connection was let go stops waiting.
TEST(EngineInboxTest, AFullInboxHoldsTheReceiveThreadUntilARunMakesRoom) {
    const std::size_t budget = INBOUND_FRAME_LIMITS.max_cost;
    struct Case {
        const char* name;
        std::vector<std::size_t> queued_bytes;
        std::size_t waiting_bytes;
    };
    const std::vector<Case> cases = {
        {"count", std::vector<std::size_t>(INBOUND_FRAME_LIMITS.max_items, 0), 0},
        {"footprint", {budget / 2, budget / 3}, budget / 4},
        {"a frame over the whole budget", {0}, budget + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineInbox inbox;
        int n = 0;
        for (std::size_t bytes : c.queued_bytes)
            ASSERT_TRUE(inbox.put_frame(1, sized_frame(n++, bytes), always));
        Producer p(inbox, sized_frame(n, c.waiting_bytes));
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(p.done) << "the receive thread went past a full inbox";
        std::vector<int> taken;
        for (int i = 0; i < 1000 && taken.size() < c.queued_bytes.size() + 1; ++i) {
            for (const InboxItem& item : take_now(inbox))
                taken.push_back(item.frame["n"].get<int>());
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(p.put);
        std::vector<int> expected(c.queued_bytes.size() + 1);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(taken, expected);
    }

    EngineInbox inbox;
    for (std::size_t i = 0; i < INBOUND_FRAME_LIMITS.max_items; ++i)
        ASSERT_TRUE(inbox.put_frame(1, sized_frame(0, 0), always));
    Producer let_go(inbox, sized_frame(1, 0));
    let_go.wanted = false;
    for (int i = 0; i < 500 && !let_go.done; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(let_go.done);
    EXPECT_FALSE(let_go.put);
    EXPECT_EQ(inbox.frames(), INBOUND_FRAME_LIMITS.max_items);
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
    EXPECT_GT(frame_footprint(json::Json{{"a", {{"b", {{"c", long_text}}}}}}), 100000u);
}

// While the terminal's OPEN queue is full, a held run takes the presses and the results from
// among the frames and leaves the frames, and the statuses among them, in their order. With
// nothing it may take, it waits: frames alone do not wake it.
TEST(EngineInboxTest, AHeldRunTakesCommandsAndCompletionsAndLeavesFramesAndStatuses) {
    EngineInbox inbox;
    put_letters(inbox, "FFCSFDF");
    EXPECT_EQ(letters(inbox.take_held_run(std::chrono::steady_clock::now())), "CD");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(letters(inbox.take_held_run(started + 50ms)), "");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    EXPECT_EQ(letters(take_now(inbox)), "FFSFF");
}

TEST(EngineInboxTest, DroppingAConnectionAndClosingRemoveOnlyWhatTheyShould) {
    EngineInbox inbox;
    inbox.put_status(1, "connected");
    ASSERT_TRUE(inbox.put_frame(1, Json{{"event", "OPEN"}}, always));
    inbox.put_command([] {});
    ASSERT_TRUE(inbox.put_frame(2, Json{{"event", "OPEN"}}, always));
    ASSERT_TRUE(inbox.put_frame(1, Json{{"event", "CLOSE"}}, always));
    inbox.put_status(2, "connected");
    inbox.put_completion([] {});

    // Stop HUB of connection 1: its frames and statuses go, the rest keeps its order.
    EXPECT_EQ(inbox.drop_connection(1), 2u);
    EXPECT_EQ(inbox.frames(), 1u);
    ASSERT_EQ(inbox.size(), 4u);

    // The close: frames, statuses and commands go; the completion (a terminal call that was
    // made) stays, and only completions get in afterwards.
    EXPECT_EQ(inbox.close(), 1u);
    EXPECT_FALSE(inbox.put_frame(2, Json{{"event", "OPEN"}}, always));
    inbox.put_command([] {});
    inbox.put_status(2, "disconnected");
    inbox.put_completion([] {});
    EXPECT_EQ(letters(take_now(inbox)), "DD");
}

class EngineRunsTest : public testutil::EngineHarness {
  protected:
    // Holds the engine thread inside a command until `gate` is released.
    std::thread hold_engine(testutil::Gate& gate) {
        return std::thread([this, &gate] {
            try {
                engine().run_on_engine([&gate] { gate.hold(); }, 30s);
            } catch (...) {
            }
        });
    }
};

// Between two capped runs the engine publishes its state, so a front sees progress (and what a
// close would drop) during a burst, not only at its end.
TEST_F(EngineRunsTest, StateIsPublishedBetweenTwoCappedRunsOfHubFrames) {
    start_engine();
    start_session();

    testutil::Gate first;
    std::thread holder = hold_engine(first);
    ASSERT_TRUE(first.wait_entered());
    for (int i = 0; i < 250; ++i) conn_->send_frame(open_frame(std::to_string(10000 + i)));
    ASSERT_TRUE(wait_until([&] { return engine().inbox_size() == 250; }));
    // A second hold behind the frames: it runs at the end of the run that takes the last ones.
    testutil::Gate second;
    std::thread behind = hold_engine(second);
    ASSERT_TRUE(wait_until([&] { return engine().inbox_size() == 251; }));
    first.release();
    holder.join();

    ASSERT_TRUE(second.wait_entered());
    // All 250 handled; the state the front holds is the one published after the first run.
    EXPECT_EQ(log_count("rx OPEN ignored mt5_disconnected"), 250u);
    EXPECT_EQ(engine().view().state().queued_frames, 50u);
    second.release();
    behind.join();
    EXPECT_TRUE(wait_until([&] { return engine().view().state().queued_frames == 0; }));
}

}  // namespace
}  // namespace copier::engine

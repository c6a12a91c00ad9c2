// Every trade event ends with one record whose result says what became of it: copied (with the
// local ticket and the job's times), failed (with the reason), skipped (a duplicate) or not
// copied (the gate that stopped it, also as a warning line); the state counts them and the
// front gets each record pending and then final.

#include "engine/signal_record.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "engine_harness.h"

namespace copier::engine {
namespace {

using json::Json;

class SignalRecordsTest : public testutil::EngineHarness {};

TEST_F(SignalRecordsTest, EachTradeEventEndsWithOneRecordOfWhatBecameOfIt) {
    start_engine();
    engine().view().take();
    // Not authenticated yet: stopped at the gate.
    engine().inject_frame(open_frame("100"));
    ASSERT_TRUE(wait_log("signal_not_copied event=OPEN ticket=100 reason=auth_not_ok"));

    attach_terminal();
    start_session();
    conn_->send_frame(Json{{"event", "OPEN"},
                           {"ts", "2026-01-05T10:00:00Z"},
                           {"payload",
                            {{"ticket", "101"},
                             {"symbol", "EURUSD"},
                             {"side", "sell"},
                             {"volume", 0.2},
                             {"sl", 1.2}}}});
    ASSERT_TRUE(wait_log("open ok"));
    conn_->send_frame(open_frame("101"));  // duplicate
    conn_->send_frame(
        Json{{"event", "OPEN"},  // a volume that is no number
             {"payload", {{"ticket", "102"}, {"symbol", "EURUSD"}, {"volume", "abc"}}}});
    conn_->send_frame(close_frame("101"));
    conn_->send_frame(close_frame(""));  // names no ticket
    ASSERT_TRUE(wait_until([&] { return signals_done().size() == 6; }));

    // In arrival order (a CLOSE that fails before the terminal ends before the one before it).
    std::vector<SignalRecord> done = signals_done();
    std::sort(done.begin(), done.end(),
              [](const SignalRecord& a, const SignalRecord& b) { return a.id < b.id; });
    struct Expected {
        std::string event, ticket;
        SignalResult result;
        std::string reason_starts;
    };
    const std::vector<Expected> expected = {
        {"OPEN", "100", SignalResult::NotCopied, "auth_not_ok"},
        {"OPEN", "101", SignalResult::Copied, ""},
        {"OPEN", "101", SignalResult::Skipped, "duplicate"},
        {"OPEN", "102", SignalResult::Failed, "volume is not a number"},
        {"CLOSE", "101", SignalResult::Copied, ""},
        {"CLOSE", "", SignalResult::Failed, "missing ticket"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(done[i].event, expected[i].event);
        EXPECT_EQ(done[i].ticket_key, expected[i].ticket);
        EXPECT_EQ(done[i].result, expected[i].result);
        EXPECT_EQ(done[i].reason.rfind(expected[i].reason_starts, 0), 0u) << done[i].reason;
    }

    // The copied OPEN: what was asked, what was sent, the local ticket and the job's times.
    const SignalRecord& open = done[1];
    const auto local = engine().inspect().mapping.find("101");
    ASSERT_TRUE(local);
    EXPECT_EQ(open.local_ticket, *local);
    EXPECT_EQ(open.side, "SELL");
    EXPECT_EQ(open.master_symbol, "EURUSD");
    EXPECT_EQ(open.local_symbol, "EURUSD");
    EXPECT_EQ(open.master_volume, 0.2);
    EXPECT_EQ(open.sl, 1.2);
    EXPECT_EQ(open.hub_ts, "2026-01-05T10:00:00Z");
    ASSERT_TRUE(open.send_called && open.answered);
    EXPECT_LE(open.received, *open.send_called);
    EXPECT_LE(*open.send_called, *open.answered);
    EXPECT_EQ(done[4].local_ticket, *local);  // the close reached the copy

    ASSERT_TRUE(wait_until([&] { return engine().view().state().signals_failed == 2; }));
    const EngineState state = engine().view().state();
    EXPECT_EQ(state.signals_copied, 2u);
    EXPECT_EQ(state.signals_skipped, 1u);
    EXPECT_EQ(state.signals_not_copied, 1u);

    // The front saw every record in arrival order, the last time as it ended.
    const ViewBatch batch = engine().view().take();
    ASSERT_EQ(batch.signals.size(), 6u);
    for (std::size_t i = 0; i < batch.signals.size(); ++i) {
        EXPECT_EQ(batch.signals[i], done[i]) << i;
    }
}

TEST_F(SignalRecordsTest, ARecordIsShownPendingWhileItsJobRuns) {
    start_engine();
    attach_terminal();
    start_session();
    testutil::Gate order_send;
    sim_->set_order_send_hook([&order_send](const Json&) { order_send.hold(); });
    engine().view().take();
    conn_->send_frame(open_frame("200"));
    ASSERT_TRUE(order_send.wait_entered());
    ASSERT_TRUE(wait_until(
        [&] { return engine().view().state().signals_copied == 0 && engine().inbox_size() == 0; }));
    std::vector<SignalRecord> shown;
    ASSERT_TRUE(wait_until([&] {
        for (SignalRecord& r : engine().view().take().signals) shown.push_back(std::move(r));
        return !shown.empty();
    }));
    EXPECT_EQ(shown.back().result, SignalResult::Pending);
    EXPECT_EQ(shown.back().local_volume, 0.1);
    order_send.release();
    ASSERT_TRUE(wait_until([&] {
        for (SignalRecord& r : engine().view().take().signals) shown.push_back(std::move(r));
        return shown.back().result == SignalResult::Copied;
    }));
    EXPECT_EQ(shown.back().id, shown.front().id);
}

}  // namespace
}  // namespace copier::engine

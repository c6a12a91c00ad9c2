// The alerts beside the window: the hub lost once per outage after 30 s, failures and rule
// skips of a batch told once (a duplicate is no rule's skip), unmapped positions at every
// Connect MT5 that leaves some; and the tray colour of a state.

#include "history/copy_alerts.h"

#include <gtest/gtest.h>

#include "engine/command_line.h"

namespace copier::history {
namespace {

using Clock = CopyAlerts::Clock;
using engine::SignalResult;

// Builds the few fields these tests set on a signal record. The event is fixed at OPEN and the
// ticket defaults to 7, so a test that checks which record an alert names has to pass tickets of
// its own.
engine::SignalRecord record(SignalResult result, std::string reason, std::string ticket = "7") {
    engine::SignalRecord r;
    r.event = "OPEN";
    r.ticket_key = std::move(ticket);
    r.result = result;
    r.reason = std::move(reason);
    return r;
}

// Time reaches the alerts only as an argument, so the test steps through five minutes without
// sleeping. on_batch reports the state changes, and on_tick lets the delay run out while no batch
// arrives.
TEST(CopyAlerts, HubLostIsToldOncePerOutageAfterThirtySeconds) {
    CopyAlerts alerts;
    const Clock::time_point t0{};
    engine::ViewBatch batch;
    batch.state.hub_wanted = true;
    batch.state.hub_connected = true;
    EXPECT_TRUE(alerts.on_batch(batch, t0).empty());
    batch.state.hub_connected = false;
    EXPECT_TRUE(alerts.on_batch(batch, t0 + std::chrono::seconds(1)).empty());
    // The outage began with the batch at 1 s, so this tick is exactly 30 s into it and must stay
    // silent. The next tick, at 31 s into it, is the first one told.
    EXPECT_FALSE(alerts.on_tick(t0 + std::chrono::seconds(31)));
    const auto lost = alerts.on_tick(t0 + std::chrono::seconds(32));
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->kind, Alert::Kind::HubLost);
    EXPECT_FALSE(alerts.on_tick(t0 + std::chrono::seconds(90)));  // once
    // Back, then lost again: a new outage.
    batch.state.hub_connected = true;
    // Seeing the hub connected again ends the outage and arms the alert anew. Without this batch,
    // the tick at 132 s would still belong to the outage already told.
    alerts.on_batch(batch, t0 + std::chrono::seconds(100));
    batch.state.hub_connected = false;
    alerts.on_batch(batch, t0 + std::chrono::seconds(101));
    EXPECT_TRUE(alerts.on_tick(t0 + std::chrono::seconds(132)));
    // Stop HUB: nothing is lost.
    batch.state.hub_wanted = false;
    alerts.on_batch(batch, t0 + std::chrono::seconds(200));
    EXPECT_FALSE(alerts.on_tick(t0 + std::chrono::seconds(300)));
}

// A batch gives at most one alert per kind here, holding a count and the details of the last
// record of that kind, so a burst of failures does not become a burst of notifications.
TEST(CopyAlerts, FailuresAndRuleSkipsOfABatchAreToldOnce) {
    CopyAlerts alerts;
    engine::ViewBatch batch;
    // Pending, copied and duplicate records must add nothing. The two failures carry different
    // tickets and reasons to show that the later one, ticket 2, is the one named.
    batch.signals = {record(SignalResult::Pending, ""),
                     record(SignalResult::Failed, "no money", "1"),
                     record(SignalResult::Skipped, "duplicate"),
                     record(SignalResult::Failed, "market closed", "2"),
                     record(SignalResult::Skipped, "symbol_blocked XAUUSD", "3"),
                     record(SignalResult::Copied, "")};
    const auto told = alerts.on_batch(batch, Clock::time_point{});
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], (Alert{Alert::Kind::CopyFailed, 2, "OPEN", "2", "market closed"}));
    // The count covers the record named as well, so a count of 2 reads as one more.
    EXPECT_EQ(alert_text(told[0]), "OPEN 2: market closed (1 more in the History tab)");
    EXPECT_EQ(told[1], (Alert{Alert::Kind::CopySkipped, 1, "OPEN", "3", "symbol_blocked XAUUSD"}));
    EXPECT_EQ(alert_log_line(told[1]), "notify copy_skipped: OPEN 3: symbol_blocked XAUUSD");
}

TEST(CopyAlerts, UnmappedPositionsAreToldAtEachConnectThatLeavesSome) {
    CopyAlerts alerts;
    engine::ViewBatch batch;
    // unmapped_reports numbers the reports, and unmapped_positions says how many positions the
    // latest one left.
    batch.state.unmapped_reports = 1;
    batch.state.unmapped_positions = 3;
    auto told = alerts.on_batch(batch, Clock::time_point{});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, Alert::Kind::Unmapped);
    EXPECT_EQ(told[0].count, 3u);
    EXPECT_TRUE(alerts.on_batch(batch, Clock::time_point{}).empty());  // the same report
    // The number of positions stays at 3, so the new report number alone has to bring the second
    // alert.
    batch.state.unmapped_reports = 2;
    EXPECT_EQ(alerts.on_batch(batch, Clock::time_point{}).size(), 1u);
}

TEST(CopyingState, FollowsTheEngineState) {
    struct Case {
        bool wanted, hub, mt5, execution, guard;
        CopyingState expected;
    };
    // A missing connection on either side gives Retrying while copying is wanted, whereas
    // switching off the hub or execution gives Stopped. The last row has everything connected and
    // enabled, yet the tripped guard decides.
    const Case cases[] = {
        {true, true, true, true, false, CopyingState::Copying},
        {true, false, true, true, false, CopyingState::Retrying},
        {true, true, false, true, false, CopyingState::Retrying},
        {false, false, true, true, false, CopyingState::Stopped},
        {true, true, true, false, false, CopyingState::Stopped},
        {true, true, true, true, true, CopyingState::GuardTripped},
    };
    for (const Case& c : cases) {
        engine::EngineState s;
        s.hub_wanted = c.wanted;
        s.hub_connected = c.hub;
        s.connected_mt5 = c.mt5;
        s.execution_enabled = c.execution;
        s.guard_tripped = c.guard;
        EXPECT_EQ(copying_state_of(s), c.expected)
            << c.wanted << c.hub << c.mt5 << c.execution << c.guard;
    }
}

TEST(ExportCommandLine, ReadsTheFileAndTheDayAndRefusesWhatItCannotUse) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> file;
        std::string since;
        bool error;
    };
    // A refused line still keeps what was read: "5 Jan" stays in since beside the error. A day
    // without an export, or an export together with --headless, is refused too.
    const Case cases[] = {
        {{"--export-history", "out.csv"}, "out.csv", "", false},
        {{"--export-history", "o.csv", "--profile", "b", "--since", "2026-01-05"},
         "o.csv",
         "2026-01-05",
         false},
        {{"--export-history"}, std::nullopt, "", true},
        {{"--export-history", "o.csv", "--since", "5 Jan"}, "o.csv", "5 Jan", true},
        {{"--since", "2026-01-05"}, std::nullopt, "2026-01-05", true},
        {{"--headless", "--export-history", "o.csv"}, "o.csv", "", true},
    };
    for (const Case& c : cases) {
        const engine::CommandLine line = engine::parse_command_line(c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(line.export_history, c.file);
        EXPECT_EQ(line.since, c.since);
        EXPECT_EQ(line.error.has_value(), c.error);
    }
}

}  // namespace
}  // namespace copier::history

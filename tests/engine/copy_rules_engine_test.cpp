// The copy rules through the engine against the simulated terminal: each OPEN either reaches the
// terminal as the rules shape it or is skipped with its line and its record; exits pass whatever
// the rules; the daily loss guard trips, blocks, closes and resumes; the age of a signal is
// judged by the hub's clock; a refused rules.json stops OPENs until it is fixed; a save goes
// through the engine's checks.

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <thread>

// The table's rows name only the members they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/config.h"
#include "core/utils.h"
#include "engine_harness.h"

namespace copier::engine {
namespace {

using json::Json;

constexpr std::int64_t MAGIC = config::DEFAULT_MAGIC;

Json position(std::uint64_t ticket, const std::string& symbol, std::int64_t magic) {
    return Json{{"ticket", ticket}, {"symbol", symbol},  {"volume", 0.1},
                {"type", 0},        {"price_open", 1.0}, {"sl", 0.0},
                {"tp", 0.0},        {"magic", magic},    {"comment", "manual"}};
}

// The engine's clock stands still at this moment, so that an age of exactly the limit is that
// age however long the test takes.
const std::time_t FROZEN_NOW = std::time(nullptr);

// A time stamp `seconds_ago` before the frozen now on a clock `offset_s` away from this machine's.
std::string stamp(int seconds_ago, int offset_s = 0) {
    const std::time_t when = FROZEN_NOW - seconds_ago + offset_s;
    return utils::utc_text(when, "%Y-%m-%dT%H:%M:%SZ");
}

class CopyRulesEngineTest : public testutil::EngineHarness {
  protected:
    CopyRulesEngineTest() {
        wall_clock_ = [] { return std::chrono::system_clock::from_time_t(FROZEN_NOW); };
    }

    void write_rules(const std::string& text) { write_rules_file(text); }

    // Attached, authenticated and copying.
    void start_copying() {
        start_engine();
        attach_terminal();
        start_session();
    }

    static Json open(const std::string& ticket, const std::string& symbol, double volume,
                     double sl = 0.0, std::optional<std::string> ts = std::nullopt) {
        Json frame{{"event", "OPEN"},
                   {"payload",
                    {{"ticket", ticket},
                     {"symbol", symbol},
                     {"side", "BUY"},
                     {"volume", volume},
                     {"sl", sl}}}};
        if (ts) frame["ts"] = *ts;
        return frame;
    }
    static Json exit_frame(const std::string& event, const std::string& ticket,
                           Json extra = Json::object()) {
        Json payload{{"ticket", ticket}};
        for (auto& [k, v] : extra.items()) payload[k] = v;
        return Json{{"event", event}, {"ts", stamp(3600)}, {"payload", payload}};
    }
};

TEST_F(CopyRulesEngineTest, EachOpenIsSentAsTheRulesShapeItOrSkippedWithItsReason) {
    struct Case {
        const char* name;
        const char* rules;  // rules.json; "" for none
        Json frame;
        Json positions = Json::array();  // on the terminal when the OPEN comes
        std::string multiplier = "1";
        Json symbol_update = nullptr;  // {"name": ..., members}
        // Sent: the request's symbol and volume; else the skip's reason.
        std::string symbol;
        double volume = 0.0;
        std::string skipped;
        std::string extra_line;  // another line the case must log
    };
    const Json xau_step = Json{{"name", "XAUUSD"}, {"volume_step", 0.1}, {"volume_min", 0.1}};
    const std::vector<Case> cases = {
        {.name = "no rules",
         .rules = "",
         .frame = open("1", "EURUSD", 0.3),
         .symbol = "EURUSD",
         .volume = 0.3},
        {.name = "mapped, any case, no suffix",
         .rules = R"({"symbol_map": {"GOLD": "XAUUSD"}})",
         .frame = open("2", "gold", 0.05),
         .symbol = "XAUUSD",
         .volume = 0.05},
        {.name = "blocked",
         .rules = R"({"symbols_blocked": ["BTCUSD", "gbpusd"]})",
         .frame = open("3", "GBPUSD", 0.1),
         .skipped = "symbol_blocked symbol=GBPUSD"},
        {.name = "not allowed",
         .rules = R"({"symbols_allowed": ["EURUSD"]})",
         .frame = open("4", "GBPUSD", 0.1),
         .skipped = "symbol_not_allowed symbol=GBPUSD"},
        {.name = "allowed",
         .rules = R"({"symbols_allowed": ["eurusd"]})",
         .frame = open("5", "EURUSD", 0.1),
         .symbol = "EURUSD",
         .volume = 0.1},
        {.name = "cap after multiplier",
         .rules = R"({"max_lot_per_order": 1.0})",
         .frame = open("6", "EURUSD", 0.5),
         .multiplier = "3",
         .symbol = "EURUSD",
         .volume = 1.0,
         .extra_line = "open_volume_changed ticket=6 from=1.5 to=1.0 reason=max_lot_per_order"},
        {.name = "cap off the step rounds down",
         .rules = R"({"max_lot_per_order": 0.15})",
         .frame = open("7", "XAUUSD", 0.5),
         .symbol_update = xau_step,
         .symbol = "XAUUSD",
         .volume = 0.1,
         .extra_line =
             "open_volume_changed ticket=7 from=0.5 to=0.1 reason=max_lot_per_order,volume_step"},
        {.name = "minimum above the cap",
         .rules = R"({"max_lot_per_order": 0.05})",
         .frame = open("8", "XAUUSD", 0.5),
         .symbol_update = xau_step,
         .skipped = "min_lot_above_cap symbol=XAUUSD min=0.1 cap=0.05"},
        {.name = "too many copies",
         .rules = R"({"max_open_copies": 2})",
         .frame = open("9", "EURUSD", 0.1),
         .positions = Json::array({position(501, "EURUSD", MAGIC), position(502, "GBPUSD", MAGIC),
                                   position(503, "EURUSD", 1)}),
         .skipped = "max_open_copies open=2 max=2"},
        {.name = "other magics do not count",
         .rules = R"({"max_open_copies": 2})",
         .frame = open("10", "EURUSD", 0.1),
         .positions = Json::array({position(511, "EURUSD", MAGIC), position(512, "EURUSD", 1),
                                   position(513, "EURUSD", 2)}),
         .symbol = "EURUSD",
         .volume = 0.1},
        {.name = "too many on the symbol",
         .rules = R"({"max_open_copies_per_symbol": 1})",
         .frame = open("11", "EURUSD", 0.1),
         .positions = Json::array({position(521, "EURUSD", MAGIC)}),
         .skipped = "max_open_copies_symbol symbol=EURUSD open=1 max=1"},
        {.name = "without a master ticket",
         .rules = R"({"max_open_copies": 1})",
         .frame = open("", "EURUSD", 0.1),
         .positions = Json::array({position(525, "EURUSD", MAGIC)}),
         .skipped = "max_open_copies open=1 max=1"},
        {.name = "another symbol is free",
         .rules = R"({"max_open_copies_per_symbol": 1})",
         .frame = open("12", "GBPUSD", 0.1),
         .positions = Json::array({position(531, "EURUSD", MAGIC)}),
         .symbol = "GBPUSD",
         .volume = 0.1},
        {.name = "no stop-loss",
         .rules = R"({"require_sl": true})",
         .frame = open("13", "EURUSD", 0.1),
         .skipped = "no_sl sl=0.0"},
        {.name = "with a stop-loss",
         .rules = R"({"require_sl": true})",
         .frame = open("14", "EURUSD", 0.1, 1.05),
         .symbol = "EURUSD",
         .volume = 0.1},
        {.name = "stale",
         .rules = R"({"max_signal_age_s": 30})",
         .frame = open("15", "EURUSD", 0.1, 0.0, "@60"),
         .skipped = "signal_stale age=60s max=30s"},
        {.name = "as old as allowed",
         .rules = R"({"max_signal_age_s": 30})",
         .frame = open("16", "EURUSD", 0.1, 0.0, "@30"),
         .symbol = "EURUSD",
         .volume = 0.1},
        {.name = "unreadable ts",
         .rules = R"({"max_signal_age_s": 30})",
         .frame = open("17", "EURUSD", 0.1, 0.0, std::string("soon")),
         .skipped = "signal_stale ts unreadable"},
        {.name = "zero means no rule",
         .rules = R"({"max_lot_per_order": 0, "max_open_copies": 0, "symbols_allowed": [],
                      "require_sl": false, "max_signal_age_s": 0})",
         .frame = open("18", "EURUSD", 7.0, 0.0, "@3600"),
         .positions = Json::array({position(541, "EURUSD", MAGIC)}),
         .symbol = "EURUSD",
         .volume = 7.0},
    };

    start_copying();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_rules(c.rules);  // "" removes the file
        engine().reload_rules();
        edit_settings([&](Settings& s) { s.multiplier = c.multiplier; });
        sim_->replace_positions(c.positions);
        if (!c.symbol_update.is_null()) {
            Json members = c.symbol_update;
            members.erase("name");
            sim_->update_symbol(c.symbol_update["name"].get<std::string>(), members);
        }
        sim_->clear_requests();
        // "@n": stamped n seconds before it is sent.
        Json frame = c.frame;
        if (frame.contains("ts") && frame["ts"].get<std::string>().starts_with("@"))
            frame["ts"] = stamp(std::stoi(frame["ts"].get<std::string>().substr(1)));
        const std::string ticket = frame["payload"]["ticket"].get<std::string>();
        engine().inject_frame(frame);
        const SignalRecord record = wait_done(ticket);
        if (c.skipped.empty()) {
            EXPECT_EQ(record.result, SignalResult::Copied) << record.reason;
            const std::vector<Json> requests = sim_->requests();
            ASSERT_FALSE(requests.empty());  // GBPUSD tries a second filling mode
            EXPECT_EQ(requests.back()["symbol"], c.symbol);
            EXPECT_DOUBLE_EQ(requests.back()["volume"].get<double>(), c.volume);
            EXPECT_EQ(record.local_symbol, c.symbol);
        } else {
            EXPECT_EQ(record.result, SignalResult::Skipped);
            EXPECT_EQ(record.reason, c.skipped);
            EXPECT_TRUE(sim_->requests().empty());
            EXPECT_TRUE(log_has("WARNING | open_skipped ticket=" + ticket + " reason=" + c.skipped))
                << log_text();
        }
        if (!c.extra_line.empty()) {
            EXPECT_TRUE(log_has(c.extra_line)) << log_text();
            // A copy whose volume changed says so in its record too.
            const std::string line(c.extra_line);
            if (line.starts_with("open_volume_changed")) {
                EXPECT_EQ(record.reason, "volume_changed" + line.substr(line.find(" from=")));
            }
        }
    }
    EXPECT_EQ(engine().inspect().pending_opens, 0u);
}

TEST_F(CopyRulesEngineTest, ExitsPassWhateverTheRulesSay) {
    start_copying();
    edit_settings([](Settings& s) { s.multiplier = "1"; });
    engine().inject_frame(open("70", "EURUSD", 0.5));
    ASSERT_EQ(wait_done("70").result, SignalResult::Copied);

    // Every rule at its strictest, then a file the copier refuses.
    const char* rule_sets[] = {
        R"({"symbols_blocked": ["EURUSD"]})",
        R"({"symbols_allowed": ["XAUUSD"]})",
        R"({"max_lot_per_order": 0.01, "max_open_copies": 1, "max_open_copies_per_symbol": 1})",
        R"({"require_sl": true, "max_signal_age_s": 1})",
        R"({"max_lot_per_order": "none"})",
    };
    std::size_t modifies = 0;
    for (const char* rules : rule_sets) {
        SCOPED_TRACE(rules);
        write_rules(rules);
        engine().reload_rules();
        engine().inject_frame(exit_frame("MODIFY", "70", {{"sl", 1.0}, {"tp", 1.2}}));
        EXPECT_EQ(wait_done("70", "MODIFY", ++modifies).result, SignalResult::Copied);
        engine().inject_frame(exit_frame("BE", "70"));
        EXPECT_EQ(wait_done("70", "BE", modifies).result, SignalResult::Copied);
    }
    // Under the refused file: a part above the old cap, then the rest.
    engine().inject_frame(exit_frame("PARTIAL_CLOSE", "70", {{"volume", 0.2}}));
    EXPECT_EQ(wait_done("70", "PARTIAL_CLOSE").result, SignalResult::Copied);
    engine().inject_frame(exit_frame("CLOSE", "70"));
    EXPECT_EQ(wait_done("70", "CLOSE").result, SignalResult::Copied);
    EXPECT_TRUE(sim_->positions().empty());
    EXPECT_FALSE(log_has("open_skipped"));
}

TEST_F(CopyRulesEngineTest, TheLossGuardTripsBlocksAndResumes) {
    write_rules(R"({"daily_loss_limit": {"amount": 500, "action": "close_only"}})");
    loss_guard_every_ = std::chrono::milliseconds(20);
    start_copying();
    ASSERT_TRUE(wait_log("loss_guard_day_start balance=10000.0"));
    engine().inject_frame(open("80", "EURUSD", 0.1));
    ASSERT_EQ(wait_done("80").result, SignalResult::Copied);

    sim_->update_account(Json{{"equity", 9500.0}});
    ASSERT_TRUE(wait_log(
        "ERROR | loss_guard_tripped equity=9500.0 start=10000.0 limit=500.0 action=close_only"));
    ASSERT_TRUE(wait_until([&] { return engine().view().state().loss_guard_trip.has_value(); }));
    EXPECT_EQ(engine().view().state().loss_guard_trip->equity, 9500.0);

    engine().inject_frame(open("81", "EURUSD", 0.1));
    const SignalRecord blocked = wait_done("81");
    EXPECT_EQ(blocked.result, SignalResult::Skipped);
    EXPECT_EQ(blocked.reason, "loss_guard equity=9500.0 start=10000.0 limit=500.0");
    EXPECT_TRUE(log_has(
        "open_skipped ticket=81 reason=loss_guard equity=9500.0 start=10000.0 limit=500.0"));
    // close_only: the copy stays open, and its exit still passes.
    EXPECT_EQ(sim_->positions().size(), 1u);
    engine().inject_frame(exit_frame("CLOSE", "80"));
    EXPECT_EQ(wait_done("80", "CLOSE").result, SignalResult::Copied);
    EXPECT_EQ(log_count("loss_guard_tripped"), 1u);  // one trip, however many readings

    engine().resume_copying();
    ASSERT_TRUE(wait_log("WARNING | loss_guard_resumed"));
    ASSERT_TRUE(wait_until([&] { return !engine().view().state().loss_guard_trip; }));
    engine().inject_frame(open("82", "EURUSD", 0.1));
    EXPECT_EQ(wait_done("82").result, SignalResult::Copied);
    // Resumed for the rest of the day: lower equity does not trip it again.
    sim_->update_account(Json{{"equity", 9000.0}});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log_count("loss_guard_tripped"), 1u);
}

TEST_F(CopyRulesEngineTest, CloseAllClosesOnlyOurCopiesWhenTheGuardTrips) {
    write_rules(R"({"daily_loss_limit": {"amount": 500, "percent": 4, "action": "close_all"}})");
    loss_guard_every_ = std::chrono::milliseconds(20);
    start_copying();
    ASSERT_TRUE(wait_log("loss_guard_day_start balance=10000.0"));
    engine().inject_frame(open("90", "EURUSD", 0.1));
    engine().inject_frame(open("91", "GBPUSD", 0.1));
    ASSERT_EQ(wait_done("91").result, SignalResult::Copied);
    std::vector<Json> positions = sim_->positions();
    positions.push_back(position(900, "XAUUSD", 4242));  // the trader's own
    sim_->replace_positions(positions);

    sim_->update_account(Json{{"equity", 9600.0}});  // 4% of 10000 is the smaller limit
    ASSERT_TRUE(
        wait_log("loss_guard_tripped equity=9600.0 start=10000.0 limit=400.0 action=close_all"));
    ASSERT_TRUE(wait_log("WARNING | loss_guard_closed count=2 failed=0"));
    const std::vector<Json> left = sim_->positions();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["ticket"], 900);
    // One record for each position it closed, with its master ticket, symbol and volume.
    std::vector<std::string> rows;
    for (const SignalRecord& r : signals_done()) {
        if (r.event != "CLOSE_ALL") continue;
        EXPECT_EQ(r.result, SignalResult::Copied);
        EXPECT_EQ(r.reason, "loss_guard");
        EXPECT_EQ(r.local_volume, 0.1);
        EXPECT_TRUE(r.profit.has_value());
        rows.push_back(r.ticket_key + " " + r.local_symbol + " " + r.side);
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"90 EURUSD BUY", "91 GBPUSD BUY"}));

    engine().inject_frame(open("92", "EURUSD", 0.1));
    EXPECT_EQ(wait_done("92").reason, "loss_guard equity=9600.0 start=10000.0 limit=400.0");
}

// A slow terminal (an order every 100 ms) with a queue of OPENs: the equity falls after the
// first one goes out. The guard's reading goes ahead of the waiting OPENs and each OPEN checks the
// guard as it is sent, so at most the order already on its way follows the trip.
TEST_F(CopyRulesEngineTest, TheGuardStopsTheOpensStillWaitingWhenItTrips) {
    write_rules(R"({"daily_loss_limit": {"amount": 500, "action": "close_only"}})");
    loss_guard_every_ = std::chrono::milliseconds(20);
    start_copying();
    ASSERT_TRUE(wait_log("loss_guard_day_start balance=10000.0"));
    std::atomic<int> sent{0};
    sim_->set_order_send_hook([&](const Json&) {
        if (++sent == 1) sim_->update_account(Json{{"equity", 9000.0}});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    for (int i = 1; i <= 12; ++i)
        engine().inject_frame(open("q" + std::to_string(i), "EURUSD", 0.1));
    std::size_t copied = 0;
    for (int i = 1; i <= 12; ++i) {
        const SignalRecord r = wait_done("q" + std::to_string(i));
        if (r.result == SignalResult::Copied) {
            ++copied;
        } else {
            EXPECT_EQ(r.reason, "loss_guard equity=9000.0 start=10000.0 limit=500.0");
        }
    }
    EXPECT_GE(copied, 1u);
    EXPECT_LE(copied, 2u) << log_text();
    EXPECT_EQ(static_cast<std::size_t>(sent.load()), copied);
}

// A signal that was fresh when it came but grew too old waiting for a slow terminal is not sent.
TEST_F(CopyRulesEngineTest, AnOpenThatAgedInTheQueueIsSkippedWhenItsTurnComes) {
    write_rules(R"({"max_signal_age_s": 2})");
    // The clock runs: the first order takes 4 s of it.
    auto now = std::make_shared<std::atomic<std::time_t>>(FROZEN_NOW);
    wall_clock_ = [now] { return std::chrono::system_clock::from_time_t(now->load()); };
    start_copying();
    testutil::Gate first_order;
    sim_->set_order_send_hook([&, now](const Json&) {
        first_order.hold();
        *now += 4;
    });
    for (const char* ticket : {"a1", "a2", "a3", "a4"})
        engine().inject_frame(open(ticket, "EURUSD", 0.1, 0.0, stamp(0)));
    // All four were fresh when they came: each is waiting for the terminal.
    ASSERT_TRUE(first_order.wait_entered());
    ASSERT_TRUE(wait_until([&] { return engine().inspect().pending_opens == 4; }));
    first_order.release();
    EXPECT_EQ(wait_done("a1").result, SignalResult::Copied);
    for (const char* ticket : {"a2", "a3", "a4"}) {
        EXPECT_EQ(wait_done(ticket).reason, "signal_stale age=4s max=2s") << ticket;
    }
    EXPECT_EQ(sim_->requests().size(), 1u);
}

// A hub that sends faster than the terminal takes orders: only a few OPENs wait for the
// terminal, and the rest of the frames stay in the inbox, whose bound holds the hub back
// through TCP.
TEST_F(CopyRulesEngineTest, AFullQueueOfOpensHoldsTheHubsFramesBack) {
    max_queued_opens_ = 5;
    start_copying();
    engine().inject_frame(open("x0", "EURUSD", 0.1));
    ASSERT_EQ(wait_done("x0").result, SignalResult::Copied);
    testutil::Gate terminal;
    sim_->set_order_send_hook([&](const Json&) { terminal.hold(); });
    for (int i = 1; i <= 40; ++i) conn_->send_frame(open("f" + std::to_string(i), "EURUSD", 0.1));
    ASSERT_TRUE(terminal.wait_entered());
    ASSERT_TRUE(wait_until([&] { return engine().queued_frames() >= 30; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(engine().worker().queued_opens(), 5u);
    EXPECT_GE(engine().queued_frames(), 30u);
    terminal.release();
    for (int i = 1; i <= 40; ++i)
        EXPECT_EQ(wait_done("f" + std::to_string(i)).result, SignalResult::Copied);
}

// Every signal ends in a record: what Stop HUB and the close drop before it reaches the terminal
// is recorded as not copied, with the reason.
TEST_F(CopyRulesEngineTest, SignalsDroppedByStopHubAndTheCloseAreRecorded) {
    max_queued_opens_ = 2;
    start_copying();
    testutil::Gate terminal;
    sim_->set_order_send_hook([&](const Json&) { terminal.hold(); });
    for (int i = 1; i <= 6; ++i) conn_->send_frame(open("s" + std::to_string(i), "EURUSD", 0.1));
    ASSERT_TRUE(terminal.wait_entered());
    // s1 is being sent, s2 and s3 wait for the terminal, the rest wait in the inbox.
    ASSERT_TRUE(wait_until([&] { return engine().queued_frames() == 3; }));
    engine().stop_hub();
    for (const char* ticket : {"s4", "s5", "s6"}) {
        EXPECT_EQ(wait_done(ticket).result, SignalResult::NotCopied) << ticket;
        EXPECT_EQ(wait_done(ticket).reason, "dropped_stop_hub") << ticket;
    }
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        terminal.release();
    });
    engine().close(std::chrono::milliseconds(5000));
    release.join();
    EXPECT_EQ(wait_done("s1").result, SignalResult::Copied);
    for (const char* ticket : {"s2", "s3"}) {
        EXPECT_EQ(wait_done(ticket).result, SignalResult::NotCopied) << ticket;
        EXPECT_EQ(wait_done(ticket).reason, "dropped_at_close") << ticket;
    }
    EXPECT_EQ(signals_done().size(), 6u);
}

// An exit does not wait behind new trades: it goes out right after the order being sent, while
// an exit of a ticket whose OPEN still waits stays behind that OPEN (in the OPENs' queue).
TEST_F(CopyRulesEngineTest, AnExitGoesAheadOfTheOpensWaitingButNotOfItsOwn) {
    start_copying();
    engine().inject_frame(open("e0", "EURUSD", 0.1));
    const SignalRecord first = wait_done("e0");
    ASSERT_TRUE(first.local_ticket);
    testutil::Gate terminal;
    std::atomic<bool> holding{true};
    sim_->set_order_send_hook([&](const Json&) {
        if (holding.exchange(false)) terminal.hold();
    });
    sim_->clear_requests();
    for (const char* ticket : {"e1", "e2", "e3"})
        engine().inject_frame(open(ticket, "EURUSD", 0.1));
    ASSERT_TRUE(terminal.wait_entered());              // e1 is being sent
    engine().inject_frame(exit_frame("CLOSE", "e2"));  // its OPEN waits: it follows it
    engine().inject_frame(exit_frame("CLOSE", "e0"));
    ASSERT_TRUE(wait_until([&] { return engine().worker().queued() >= 4; }));
    terminal.release();
    ASSERT_EQ(wait_done("e2", "CLOSE").result, SignalResult::Copied);
    ASSERT_EQ(wait_done("e0", "CLOSE").result, SignalResult::Copied);
    wait_done("e3");
    std::vector<std::string> order;
    for (const Json& request : sim_->requests()) {
        order.push_back(request.contains("position")
                            ? "close " + json::text_form(request["position"])
                            : "open");
    }
    const std::string e0 = "close " + std::to_string(*first.local_ticket);
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], "open");                 // e1, already on its way
    EXPECT_EQ(order[1], e0);                     // ahead of e2 and e3
    EXPECT_EQ(order[2], "open");                 // e2
    EXPECT_EQ(order[3], "open");                 // e3
    EXPECT_EQ(order[4].rfind("close ", 0), 0u);  // e2's close, behind its OPEN
}

// The hub's offset is read from whole seconds: an event a minute old reads 59 to 60 s.
bool is_minute_old(const std::string& reason) {
    return reason == "signal_stale age=60s max=30s" || reason == "signal_stale age=59s max=30s";
}

TEST_F(CopyRulesEngineTest, AgeIsJudgedByAHubWhoseClockIs90SecondsOff) {
    write_rules(R"({"max_signal_age_s": 30})");
    start_engine();
    attach_terminal();
    // The hub's clock runs 90 s behind this machine's; its HELLO_ACK says so.
    start_session(stamp(0, -90));

    // 60 s old by the hub's clock: skipped.
    conn_->send_frame(open("61", "EURUSD", 0.1, 0.0, stamp(60, -90)));
    EXPECT_TRUE(is_minute_old(wait_done("61").reason));
    // 95 s old by this machine's clock, 5 s by the hub's: copied.
    conn_->send_frame(open("60", "EURUSD", 0.1, 0.0, stamp(5, -90)));
    EXPECT_EQ(wait_done("60").result, SignalResult::Copied);

    // A PING tells that the hub's clock now runs 90 s ahead: an event stamped 30 s in this
    // machine's future is a minute old.
    conn_->send_frame(Json{{"event", "PING"}, {"ts", stamp(0, 90)}});
    conn_->send_frame(open("62", "EURUSD", 0.1, 0.0, stamp(60, 90)));
    EXPECT_TRUE(is_minute_old(wait_done("62").reason));
    conn_->send_frame(open("63", "EURUSD", 0.1, 0.0, stamp(2, 90)));
    EXPECT_EQ(wait_done("63").result, SignalResult::Copied);
}

// The hub sends its trade frames in the order it stamps them: one stamped an hour before the one
// ahead of it means the hub's clock stepped back, not a signal an hour old.
TEST_F(CopyRulesEngineTest, AHubClockSteppingBackAnHourMakesNoSignalStale) {
    write_rules(R"({"max_signal_age_s": 30})");
    start_engine();
    attach_terminal();
    start_session(stamp(0));

    conn_->send_frame(open("70", "EURUSD", 0.1, 0.0, stamp(1)));
    EXPECT_EQ(wait_done("70").result, SignalResult::Copied);
    conn_->send_frame(open("71", "EURUSD", 0.1, 0.0, stamp(0, -3600)));
    EXPECT_EQ(wait_done("71").result, SignalResult::Copied);
    EXPECT_TRUE(log_has("WARNING | hub_clock_stepped_back by=3599s event=OPEN")) << log_text();
    // The offset taken from the step holds for the frames behind it, at the plan and at the send.
    conn_->send_frame(open("72", "EURUSD", 0.1, 0.0, stamp(0, -3600)));
    EXPECT_EQ(wait_done("72").result, SignalResult::Copied);
    // Until the next PING says otherwise.
    conn_->send_frame(Json{{"event", "PING"}, {"ts", stamp(0)}});
    conn_->send_frame(open("73", "EURUSD", 0.1, 0.0, stamp(0, -3600)));
    EXPECT_EQ(wait_done("73").reason.rfind("signal_stale age=3600s", 0), 0u)
        << wait_done("73").reason;
}

TEST_F(CopyRulesEngineTest, ARefusedFileStopsOpensUntilItIsFixed) {
    write_rules(R"({"max_lot_per_order": 1.0, "daily_loss_limit": {"action": "close_every"}})");
    start_copying();
    const std::string reason =
        "rules_invalid daily_loss_limit.action: must be \"close_only\" or \"close_all\"";
    EXPECT_TRUE(log_has("ERROR | rules_invalid key=daily_loss_limit.action reason=must be"));
    const ViewBatch batch = engine().view().take();
    EXPECT_TRUE(std::any_of(batch.notices.begin(), batch.notices.end(), [](const Notice& n) {
        return n.title == "Copy rules" &&
               n.text.find("daily_loss_limit.action") != std::string::npos;
    }));
    EXPECT_EQ(batch.state.rules_error,
              "daily_loss_limit.action: must be \"close_only\" or \"close_all\"");

    engine().inject_frame(open("40", "EURUSD", 0.1));
    EXPECT_EQ(wait_done("40").reason, reason);
    EXPECT_TRUE(sim_->requests().empty());

    // Fixed by hand, without a press: the time stamp shows it within a few seconds.
    write_rules(R"({"max_lot_per_order": 1.0, "daily_loss_limit": {"action": "close_all"}})");
    ASSERT_TRUE(wait_log("INFO | rules_loaded active=max_lot_per_order", 8000)) << log_text();
    ASSERT_TRUE(wait_until([&] { return engine().view().state().rules_error.empty(); }));
    engine().inject_frame(open("41", "EURUSD", 2.0));
    EXPECT_EQ(wait_done("41").result, SignalResult::Copied);
    EXPECT_TRUE(log_has("open_volume_changed ticket=41 from=2.0 to=1.0 reason=max_lot_per_order"));

    // Broken again (not JSON at all), through the Save path.
    write_rules("{\"max_lot_per_order\": ");
    engine().reload_rules();
    engine().inject_frame(open("42", "EURUSD", 0.1));
    EXPECT_EQ(wait_done("42").reason.rfind("rules_invalid rules.json is not valid JSON", 0), 0u);
    EXPECT_EQ(log_count("rules_invalid key="), 2u);
}

// The Rules tab's save goes through the engine, the file's one owner: it checks the rules as
// the loader does (a master mapped twice refused, the file left alone), writes and applies them,
// and answers through the batch.
TEST_F(CopyRulesEngineTest, SaveChecksWritesAndAppliesTheRulesAndAnswersInTheBatch) {
    start_engine();
    const std::filesystem::path path = rules_path_beside(paths_.settings_path);
    std::vector<RulesSaveAnswer> answers;
    auto collect = [&](std::size_t n) {
        return wait_until([&] {
            for (RulesSaveAnswer& a : engine().view().take().rules_saves) answers.push_back(a);
            return answers.size() >= n;
        });
    };
    CopyRules twice;
    twice.symbol_map = {{"GOLD", "XAUUSD"}, {"gold", "XAU"}};
    engine().save_rules(1, twice);
    ASSERT_TRUE(collect(1));
    EXPECT_EQ(answers[0].id, 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->text(), "symbol_map: gold is mapped twice");
    EXPECT_TRUE(log_has("WARNING | rules_save_refused key=symbol_map reason=gold is mapped twice"));
    EXPECT_FALSE(std::filesystem::exists(path));

    CopyRules rules;
    rules.symbol_map = {{"GOLD", "XAUUSD"}};
    rules.max_lot_per_order = 0.5;
    engine().save_rules(2, rules);
    ASSERT_TRUE(collect(2));
    EXPECT_EQ(answers[1].id, 2u);
    EXPECT_FALSE(answers[1].error) << answers[1].error->text();
    EXPECT_TRUE(log_has("INFO | rules_loaded active=symbol_map,max_lot_per_order"));
    const RulesRead saved = read_rules_file(path);
    ASSERT_FALSE(saved.error);
    EXPECT_EQ(saved.rules, rules);
}

TEST_F(CopyRulesEngineTest, PreviewAnswersThroughTheBatchAndSendsNothing) {
    write_rules(R"({"symbol_map": {"GOLD": "XAUUSD"}, "max_lot_per_order": 0.15,
                    "symbols_blocked": ["BTCUSD"]})");
    start_engine();
    engine().preview_open(PreviewRequest{1, "GOLD", "BUY", 0.4, 0.0, std::nullopt});
    std::vector<PreviewAnswer> answers;
    auto collect = [&](std::size_t n) {
        return wait_until([&] {
            for (PreviewAnswer& a : engine().view().take().previews) answers.push_back(a);
            return answers.size() >= n;
        });
    };
    ASSERT_TRUE(collect(1));
    EXPECT_FALSE(answers[0].terminal_connected);
    EXPECT_EQ(answers[0].local_symbol, "XAUUSD");
    EXPECT_EQ(answers[0].capped_volume, 0.15);
    EXPECT_FALSE(answers[0].volumes);

    attach_terminal();
    sim_->update_symbol("XAUUSD", Json{{"volume_step", 0.1}, {"volume_min", 0.1}});
    engine().preview_open(PreviewRequest{2, "gold", "SELL", 0.4, 0.0, std::nullopt});
    engine().preview_open(PreviewRequest{3, "BTCUSD", "BUY", 0.1, 0.0, std::nullopt});
    ASSERT_TRUE(collect(3));
    std::sort(answers.begin(), answers.end(),
              [](const PreviewAnswer& a, const PreviewAnswer& b) { return a.id < b.id; });
    const PreviewAnswer& gold = answers[1];
    EXPECT_EQ(gold.scaled_volume, 0.4);
    EXPECT_EQ(gold.capped_volume, 0.15);
    ASSERT_TRUE(gold.volumes);
    EXPECT_EQ(gold.volumes->min, 0.1);
    EXPECT_EQ(gold.volumes->max, 50.0);
    EXPECT_EQ(gold.sent_volume, 0.1);
    EXPECT_FALSE(gold.skip);
    ASSERT_TRUE(answers[2].skip);
    EXPECT_EQ(answers[2].skip->reason(), "symbol_blocked symbol=BTCUSD");
    EXPECT_TRUE(sim_->requests().empty());
}

}  // namespace
}  // namespace copier::engine

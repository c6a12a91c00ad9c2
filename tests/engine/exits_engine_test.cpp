// Exits through the engine against the simulated terminal: each acts on its own copy and on
// nothing else, a partial close takes the master's share of the copy, and the records tell the
// volumes that were traded.

#include <algorithm>
#include <cmath>

// The table's rows name only the members they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/config.h"
#include "engine/copy_rules.h"
#include "engine/pair_book.h"
#include "engine_harness.h"

namespace copier::engine {
namespace {

using json::Json;

constexpr std::int64_t MAGIC = config::DEFAULT_MAGIC;

Json position(std::uint64_t ticket, const std::string& symbol, std::int64_t magic,
              const std::string& comment, double volume = 0.1) {
    return Json{{"ticket", ticket}, {"symbol", symbol},  {"volume", volume},
                {"type", 0},        {"price_open", 1.0}, {"sl", 0.0},
                {"tp", 0.0},        {"magic", magic},    {"comment", comment}};
}

Json trade(const std::string& event, const std::string& ticket, Json members = Json::object()) {
    Json payload{{"ticket", ticket}};
    for (auto& [k, v] : members.items()) payload[k] = v;
    return Json{{"event", event}, {"payload", payload}};
}

Json open(const std::string& ticket, const std::string& symbol, double volume) {
    return trade("OPEN", ticket, {{"symbol", symbol}, {"side", "BUY"}, {"volume", volume}});
}

class ExitsEngineTest : public testutil::EngineHarness {
  protected:
    void start_copying() {
        start_engine();
        attach_terminal();
        start_session();
    }

    // The lot: a multiplier, or a fixed lot when `fixed_lot` is not empty.
    void set_lot(const std::string& multiplier, const std::string& fixed_lot) {
        edit_settings([&](Settings& s) {
            s.multiplier = multiplier;
            s.fixed_lot_enabled = !fixed_lot.empty();
            if (!fixed_lot.empty()) s.fixed_lot = fixed_lot;
        });
    }

    std::optional<double> volume_of(std::uint64_t ticket) const {
        for (const Json& p : sim_->positions()) {
            if (p["ticket"] == ticket) return p["volume"].get<double>();
        }
        return std::nullopt;
    }
};

// Master and local tickets come from two servers and overlap. An exit for a master ticket with
// no pair must not act on the local position that happens to carry that number, even one of
// ours; it acts on a copy only when the copy's comment names it.
TEST_F(ExitsEngineTest, AnUnpairedExitTouchesOnlyTheCopyTaggedWithItsTicket) {
    write_rules_file(R"({"symbols_blocked": ["XAUUSD"]})");
    // The trader's own trade takes 100000, so the first copy becomes local 100001.
    sim_->replace_positions(Json::array({position(100000, "GBPUSD", 0, "manual")}));
    start_copying();
    engine().inject_frame(open("100002", "EURUSD", 0.1));
    ASSERT_EQ(wait_done("100002", "OPEN").local_ticket, 100001u);
    engine().inject_frame(open("100001", "XAUUSD", 0.1));
    ASSERT_EQ(wait_done("100001", "OPEN").result, SignalResult::Skipped);

    // Its OPEN was not copied: the exits act on nothing.
    for (const char* event : {"CLOSE", "MODIFY", "BE", "PARTIAL_CLOSE"}) {
        SCOPED_TRACE(event);
        engine().inject_frame(trade(event, "100001", {{"volume", 0.05}, {"sl", 1.0}}));
        const SignalRecord r = wait_done("100001", event);
        EXPECT_EQ(r.result, SignalResult::NotCopied);
        EXPECT_EQ(r.reason, "open_not_copied");
    }
    EXPECT_TRUE(
        log_has("WARNING | signal_not_copied event=CLOSE ticket=100001 "
                "reason=open_not_copied open=symbol_blocked"));

    // A ticket the copier never saw, equal to the trader's own position and to one of ours
    // without a tag: both stay.
    std::vector<Json> positions = sim_->positions();
    positions.push_back(position(555, "EURUSD", MAGIC, "MT5_COPIER_SLAVE"));
    positions.push_back(position(600, "EURUSD", MAGIC, "MT5_COPIER_SLAVE #777"));  // pair lost
    sim_->replace_positions(positions);
    for (const char* ticket : {"100000", "555"}) {
        engine().inject_frame(trade("CLOSE", ticket));
        const SignalRecord r = wait_done(ticket, "CLOSE");
        EXPECT_EQ(r.result, SignalResult::Failed);
        EXPECT_EQ(r.reason, "master ticket " + std::string(ticket) +
                                " has no copy here: no pair holds it, and no open position with "
                                "magic 777001 names it in its comment");
    }
    // The copy whose pair was lost is found by its tag.
    engine().inject_frame(trade("CLOSE", "777"));
    EXPECT_EQ(wait_done("777", "CLOSE").result, SignalResult::Copied);

    std::vector<std::uint64_t> open_tickets;
    for (const Json& p : sim_->positions())
        open_tickets.push_back(p["ticket"].get<std::uint64_t>());
    std::sort(open_tickets.begin(), open_tickets.end());
    EXPECT_EQ(open_tickets, (std::vector<std::uint64_t>{555, 100000, 100001}));

    // Remembered with the mapping: after a restart the exit still acts on nothing.
    engine().close(std::chrono::milliseconds(2000));
    start_engine();
    attach_terminal();
    start_session();
    engine().inject_frame(trade("CLOSE", "100001"));
    EXPECT_EQ(wait_done("100001", "CLOSE").reason, "open_not_copied");
    EXPECT_TRUE(volume_of(100001).has_value());
    EXPECT_EQ(engine().inspect().mapping.find("100002"), 100001u);
}

// The copy keeps the master's proportion whatever sized it: the cap, a fixed lot, the multiplier.
TEST_F(ExitsEngineTest, APartialCloseTakesTheMastersShareOfTheCopy) {
    struct Case {
        const char* name;
        const char* rules = "";
        std::string multiplier = "1";
        std::string fixed_lot;  // "" for off
        Json symbol = nullptr;  // EURUSD's limits, when not the default
        double master_volume;
        std::vector<double> partials;  // the volumes the master closes, in turn
        double copy_before;
        std::optional<double> copy_after;  // nothing: closed in full
        std::string partial_reason;        // the last partial's reason, when not copied
    };
    const std::vector<Case> cases = {
        {.name = "cap 1.0, master closes 20 %",
         .rules = R"({"max_lot_per_order": 1.0})",
         .master_volume = 5.0,
         .partials = {1.0},
         .copy_before = 1.0,
         .copy_after = 0.8},
        {.name = "fixed lot 1.0, 30 % then half the rest",
         .fixed_lot = "1.0",
         .master_volume = 2.0,
         .partials = {0.6, 0.7},
         .copy_before = 1.0,
         .copy_after = 0.35},
        {.name = "multiplier 0.5, 25 % stepped down",
         .multiplier = "0.5",
         .master_volume = 1.0,
         .partials = {0.25},
         .copy_before = 0.5,
         .copy_after = 0.38},
        {.name = "what would remain is under the minimum",
         .multiplier = "0.5",
         .symbol = Json{{"volume_min", 0.2}, {"volume_step", 0.1}},
         .master_volume = 1.0,
         .partials = {0.8},
         .copy_before = 0.5},
        {.name = "the part steps down to nothing",
         .multiplier = "0.01",
         .master_volume = 1.0,
         .partials = {0.3},
         .copy_before = 0.01,
         .copy_after = 0.01,
         .partial_reason = "partial_too_small"},
        {.name = "the master closes all it holds",
         .master_volume = 0.3,
         .partials = {0.1, 0.2},
         .copy_before = 0.3},
    };
    start_copying();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_rules_file(c.rules);
        engine().reload_rules();
        sim_->update_symbol("EURUSD", c.symbol.is_null()
                                          ? Json{{"volume_min", 0.01}, {"volume_step", 0.01}}
                                          : c.symbol);
        set_lot(c.multiplier, c.fixed_lot);
        const std::string key = "p" + std::to_string(++n);
        engine().inject_frame(open(key, "EURUSD", c.master_volume));
        const SignalRecord opened = wait_done(key, "OPEN");
        ASSERT_EQ(opened.result, SignalResult::Copied) << opened.reason;
        ASSERT_TRUE(opened.local_ticket);
        EXPECT_NEAR(*volume_of(*opened.local_ticket), c.copy_before, 1e-9);

        std::size_t nth = 0;
        SignalRecord last;
        for (double part : c.partials) {
            engine().inject_frame(trade("PARTIAL_CLOSE", key, {{"volume", part}}));
            last = wait_done(key, "PARTIAL_CLOSE", ++nth);
        }
        const std::optional<double> left = volume_of(*opened.local_ticket);
        ASSERT_EQ(left.has_value(), c.copy_after.has_value()) << log_text();
        if (left) {
            EXPECT_NEAR(*left, *c.copy_after, 1e-9);
        }
        if (c.partial_reason.empty()) {
            EXPECT_EQ(last.result, SignalResult::Copied) << last.reason;
            EXPECT_EQ(last.local_symbol, "EURUSD");
            EXPECT_EQ(last.side, "BUY");
        } else {
            EXPECT_EQ(last.result, SignalResult::Skipped);
            EXPECT_TRUE(last.reason.starts_with(c.partial_reason)) << last.reason;
        }
        engine().inject_frame(trade("CLOSE", key));
        wait_done(key, "CLOSE");
    }
    EXPECT_FALSE(log_has("Invalid volume")) << log_text();
}

// A pair without the master's volume (from before it was kept) closes the scaled volume, stepped
// down, and says so.
TEST_F(ExitsEngineTest, APairWithoutTheMastersVolumeClosesTheScaledPart) {
    files::write_file_atomic(paths_.mapping_path, R"({"512": 100001})");
    sim_->replace_positions(
        Json::array({position(100001, "EURUSD", MAGIC, "MT5_COPIER_SLAVE #512", 0.5)}));
    start_copying();
    edit_settings([](Settings& s) { s.multiplier = "0.5"; });
    engine().inject_frame(trade("PARTIAL_CLOSE", "512", {{"volume", 0.25}}));
    EXPECT_EQ(wait_done("512", "PARTIAL_CLOSE").result, SignalResult::Copied);
    EXPECT_NEAR(*volume_of(100001), 0.38, 1e-9);
    EXPECT_TRUE(log_has("WARNING | partial_close_share_unknown ticket=512"));
}

// What the records say is what was traded, and an exit whose position is gone says so.
TEST_F(ExitsEngineTest, RecordsTellTheTradedVolumesAndAPositionGone) {
    start_copying();
    struct Case {
        const char* name;
        std::string multiplier;
        std::string fixed_lot;
        double master_volume;
        double traded;
        std::string reason;
    } cases[] = {
        {"stepped", "0.5", "", 0.05, 0.02, "volume_changed from=0.025 to=0.02 reason=volume_step"},
        {"fixed lot under the minimum", "1", "0.001", 0.3, 0.01,
         "volume_changed from=0.001 to=0.01 reason=volume_min"},
        {"as scaled", "2", "", 0.05, 0.1, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_lot(c.multiplier, c.fixed_lot);
        const std::string key = "v" + std::to_string(++n);
        engine().inject_frame(open(key, "EURUSD", c.master_volume));
        const SignalRecord r = wait_done(key, "OPEN");
        EXPECT_EQ(r.result, SignalResult::Copied);
        EXPECT_EQ(r.local_volume, c.traded);
        EXPECT_EQ(r.reason, c.reason);
        if (!c.reason.empty()) {
            EXPECT_TRUE(log_has("WARNING | open_volume_changed ticket=" + key +
                                c.reason.substr(c.reason.find(" from="))));
        }
    }

    // The exits' rows carry the copy's symbol, side and volume.
    engine().inject_frame(trade("CLOSE", "v3"));
    const SignalRecord closed = wait_done("v3", "CLOSE");
    EXPECT_EQ(closed.result, SignalResult::Copied);
    EXPECT_EQ(closed.local_symbol, "EURUSD");
    EXPECT_EQ(closed.side, "BUY");
    EXPECT_EQ(closed.local_volume, 0.1);
    EXPECT_TRUE(closed.profit.has_value());

    // Closed on the terminal by hand: nothing is sent, no profit is claimed.
    sim_->replace_positions(Json::array());
    sim_->clear_requests();
    engine().inject_frame(trade("CLOSE", "v1"));
    const SignalRecord gone = wait_done("v1", "CLOSE");
    EXPECT_EQ(gone.result, SignalResult::NotCopied);
    EXPECT_EQ(gone.reason, "position_gone");
    EXPECT_FALSE(gone.profit.has_value());
    EXPECT_EQ(gone.local_symbol, "EURUSD");
    EXPECT_TRUE(sim_->requests().empty());
    EXPECT_TRUE(log_has("WARNING | signal_not_copied event=CLOSE ticket=v1 reason=position_gone"));
}

}  // namespace
}  // namespace copier::engine

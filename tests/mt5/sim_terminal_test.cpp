// The simulated terminal, driven through the adapter as the application drives a real one.

#include "mt5/sim_terminal.h"

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adapter_fixture.h"
#include "core/errors.h"
#include "support/failure_text.h"
#include "support/temp_dir.h"

namespace copier::mt5 {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

using testutil::failure_of;

// Each test installs a simulator as the adapter's terminal library, acts through the adapter's
// free functions, then checks the result both from the adapter's side and directly in `sim`, which
// records the requests it received.
class SimThroughAdapter : public AdapterTest {
  protected:
    // Installs `terminal` and, unless `attach` is false, connects to it. ASSERT_TRUE returns only
    // from this helper, so after a failed connect the test body still runs on. A second call in
    // the same test replaces the simulator that `sim` points to.
    void use(std::shared_ptr<SimTerminal> terminal, bool attach = true) {
        sim = std::move(terminal);
        set_terminal_library(sim);
        if (attach) {
            ASSERT_TRUE(connect());
        }
    }
    // A configuration with EURUSD only (plus `extra` members).
    static Json config(Json extra = Json::object()) {
        // The extra braces make "symbols" a list holding one record. `filling_mode` 1 makes IOC
        // the first mode tried, and `fillings` lists FOK (0) and IOC (1) as accepted, so an
        // ordinary order fills at the first attempt. The bid and ask are 0.0002 apart, so a test
        // can tell which of them a deal used.
        Json c{{"symbols",
                {{{"name", "EURUSD"},
                  {"visible", true},
                  {"volume_min", 0.01},
                  {"volume_max", 100},
                  {"volume_step", 0.01},
                  {"filling_mode", 1},
                  {"fillings", {0, 1}},
                  {"bid", 1.0850},
                  {"ask", 1.0852}}}}};
        // A member of `extra` replaces one of the same name as a whole: passing "symbols" would
        // drop the EURUSD record, not add to it.
        for (auto& [key, value] : extra.items()) c[key] = value;
        return c;
    }
    // Looks the ticket up afresh in the simulator at each call, so a test sees the state after its
    // latest request. A ticket that is not open gives a null Json.
    Json position(std::uint64_t ticket) {
        for (const auto& p : sim->positions()) {
            if (p["ticket"] == ticket) return p;
        }
        return nullptr;
    }

    std::shared_ptr<SimTerminal> sim;
};

TEST_F(SimThroughAdapter, DemoTerminalOffersAnAccountAndTheUsualSymbols) {
    // Without a configuration the simulator starts as the demo terminal, which has more symbols
    // than `config()` gives.
    use(std::make_shared<SimTerminal>());
    const Json account = account_info();
    for (const char* key :
         {"login", "server", "name", "currency", "leverage", "trade_mode", "company", "balance"}) {
        EXPECT_TRUE(account.contains(key)) << key;
    }
    const Strings names = list_symbol_names();
    for (const char* symbol : {"EURUSD", "GBPUSD", "USDJPY", "XAUUSD"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), symbol), names.end()) << symbol;
    }
    EXPECT_TRUE(terminal_trade_allowed());
    EXPECT_TRUE(terminal_info().contains("data_path"));
}

TEST_F(SimThroughAdapter, PositionLifeFromOpenToClose) {
    use(std::make_shared<SimTerminal>(config()));
    // The two empty strings are the symbol's prefix and suffix. A buy opens at the ask, hence
    // `price_open` 1.0852, and the comment checked below is the default one, since none is passed.
    const std::uint64_t ticket = open_market("EURUSD", "BUY", 0.1, 1.07, 1.1, 9, "", "", logger());
    ASSERT_NE(ticket, 0u);
    Json p = position(ticket);
    EXPECT_EQ(p["symbol"], "EURUSD");
    EXPECT_EQ(p["volume"], 0.1);
    EXPECT_EQ(p["type"], 0);
    EXPECT_EQ(p["price_open"], 1.0852);
    EXPECT_EQ(p["magic"], 9);
    EXPECT_EQ(p["comment"], "MT5_COPIER_SLAVE");

    modify_sltp(ticket, 1.08, 1.09, logger());
    EXPECT_EQ(position(ticket)["sl"], 1.08);
    EXPECT_EQ(position(ticket)["tp"], 1.09);

    // Break-even moves the stop to the opening price, 1.0852, and must send the existing target
    // along unchanged, or the 1.09 set just before would be lost.
    set_break_even(ticket, logger());
    EXPECT_EQ(position(ticket)["sl"], 1.0852);
    EXPECT_EQ(position(ticket)["tp"], 1.09);

    partial_close(ticket, 0.04, logger());
    // The comparison is exact. Plain subtraction of doubles, 0.1 - 0.04, gives
    // 0.060000000000000005, so the remaining volume has to be rounded to come out as 0.06.
    EXPECT_EQ(position(ticket)["volume"], 0.06);
    EXPECT_EQ(positions_snapshot().at(ticket).volume, 0.06);

    close_position(ticket, logger());
    EXPECT_TRUE(sim->positions().empty());
    close_position(ticket, logger());  // gone: a warning only

    // Six calls make five requests: open, modify, break-even, partial close, close. The second
    // close finds no position and sends nothing, but it still logs a line, so there are six lines.
    // Index 3 is the partial close.
    const auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3]["price"], 1.0850);  // closing a buy sells at the bid
    const Strings lines = log_lines();
    ASSERT_EQ(lines.size(), 6u);
    // `rfind(text, 0)` returning 0 means that the line starts with `text`; what follows the order
    // number is left open.
    EXPECT_EQ(
        lines[0].rfind(
            "INFO | OPEN BUY EURUSD vol=0.1 retcode=10009 order=" + std::to_string(ticket), 0),
        0u);
    EXPECT_EQ(lines[3], "INFO | PARTIAL_CLOSE pos=" + std::to_string(ticket) +
                            " vol=0.04 retcode=10009 filling=1");
    EXPECT_EQ(lines[5],
              "WARNING | close_position: position not found ticket=" + std::to_string(ticket));
}

// Profit as the terminal reckons it: the move in ticks times a tick's value, so gold's 100-ounce
// lot and a yen pair's tick value count, not a currency pair's 100,000 for every symbol.
TEST_F(SimThroughAdapter, ClosingProfitFollowsTheSymbolsTickValue) {
    use(std::make_shared<SimTerminal>());
    // A buy opens at the ask and closes at the bid, so with prices standing still it loses exactly
    // the spread. For USDJPY that is 15 points * 0.66 * 0.1 lot = 0.99.
    const std::pair<const char*, double> cases[] = {
        {"EURUSD", -2.0},   // 0.1 lot, 20 points of spread at 1.0 a point
        {"XAUUSD", -3.5},   // 0.1 lot, 0.35 of spread at 100 an ounce-lot
        {"USDJPY", -0.99},  // 0.1 lot, 15 points at 0.66
    };
    for (const auto& [symbol, profit] : cases) {
        const std::optional<Json> record = symbol_record(symbol);
        ASSERT_TRUE(record);
        for (const char* key : {"trade_contract_size", "trade_tick_size", "trade_tick_value"}) {
            EXPECT_TRUE(record->contains(key)) << symbol << " " << key;
        }
        const std::uint64_t ticket = open_market(symbol, "BUY", 0.1, 0, 0, 9, "", "", logger());
        close_position(ticket, logger());
        EXPECT_EQ(closing_profit(ticket), profit) << symbol;
    }
}

TEST_F(SimThroughAdapter, SellPositionsCloseWithABuyAtTheAsk) {
    // Type 1 is a sell. The position comes from the configuration, so no opening request is
    // recorded and the loop below meets only the two closing ones.
    use(std::make_shared<SimTerminal>(config({{"positions",
                                               {{{"ticket", 5001},
                                                 {"symbol", "EURUSD"},
                                                 {"volume", 0.5},
                                                 {"type", 1},
                                                 {"price_open", 1.09},
                                                 {"sl", 0},
                                                 {"tp", 0},
                                                 {"magic", 3},
                                                 {"comment", ""}}}}})));
    partial_close(5001, 0.2);
    EXPECT_EQ(position(5001)["volume"], 0.3);
    close_position(5001);
    EXPECT_TRUE(sim->positions().empty());
    // This loop has to run before the open below, whose SELL request with magic 1 would fail the
    // checks. Magic 3 shows that a close carries the number of the position it closes.
    for (const auto& r : sim->requests()) {
        EXPECT_EQ(r["type"], 0);
        EXPECT_EQ(r["price"], 1.0852);
        EXPECT_EQ(r["magic"], 3);
    }
    // New tickets continue above the configured ones.
    EXPECT_GT(open_market("EURUSD", "SELL", 0.1, 0, 0, 1), 5001u);
}

TEST_F(SimThroughAdapter, RefusedFillingModeIsRetried) {
    // The demo GBPUSD names no single mode and refuses RETURN: IOC comes next.
    use(std::make_shared<SimTerminal>());
    const std::uint64_t ticket = open_market("GBPUSD", "SELL", 0.2, 0, 0, 1, "", "", logger());
    EXPECT_NE(ticket, 0u);
    // The refused attempt is recorded and logged like the filled one: mode 2 gets retcode 10030
    // with order 0, then mode 1 gets 10009.
    const auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["type_filling"], 2);
    EXPECT_EQ(requests[1]["type_filling"], 1);
    EXPECT_THAT(log_lines(), ElementsAre(::testing::HasSubstr("retcode=10030 order=0 deal=0 "
                                                              "filling=2"),
                                         ::testing::HasSubstr("retcode=10009")));
}

TEST_F(SimThroughAdapter, ScriptedAnswersComeFirstForTheirUses) {
    // The modes go out in the order 1, 2, 0. The first request takes the 10030 answer, which moves
    // on to the next mode; the second no longer finds that answer and takes 10031, which is thrown
    // at once, so mode 0 is not tried.
    use(std::make_shared<SimTerminal>(config({{"answers",
                                               {{{"symbol", "EURUSD"},
                                                 {"type_filling", 1},
                                                 {"retcode", 10030},
                                                 {"comment", "Unsupported filling mode"},
                                                 {"times", 1}},
                                                {{"symbol", "EURUSD"},
                                                 {"retcode", 10031},
                                                 {"comment", "No connection"},
                                                 {"times", 1}}}}})));
    // IOC is scripted away; the RETURN attempt meets the second answer, which ends the attempts.
    EXPECT_EQ(failure_of([&] { open_market("EURUSD", "BUY", 0.1, 0, 0, 1); }),
              "order_send retcode=10031 comment=No connection");
    EXPECT_TRUE(sim->positions().empty());
    // Both answers are used up: normal filling resumes.
    EXPECT_NE(open_market("EURUSD", "BUY", 0.1, 0, 0, 1), 0u);
    EXPECT_EQ(sim->positions().size(), 1u);
}

TEST_F(SimThroughAdapter, ScriptedMissingResultReportsTheLibraryError) {
    // A null `result` stands for a send that returned nothing. Three uses cover the modes 1, 2 and
    // 0; with only two, the last attempt would be filled in mode 0 and nothing would fail.
    use(std::make_shared<SimTerminal>(
        config({{"answers", {{{"symbol", "EURUSD"}, {"result", nullptr}, {"times", 3}}}}})));
    // A tagged copy that the terminal does not show after each lost answer: every mode is tried.
    EXPECT_EQ(failure_of([&] {
                  open_market("EURUSD", "BUY", 0.1, 0, 0, 1, "", "", nullptr,
                              "MT5_COPIER_SLAVE #1");
              }),
              "order_send failed: (-10001, 'IPC send failed')");
    EXPECT_EQ(sim->requests().size(), 3u);
}

TEST_F(SimThroughAdapter, ConfiguredGapsShowAsTheRealLibraryShowsThem) {
    // This replaces `config()` altogether. EURUSD is hidden and has no prices, while X has prices
    // but no limits or filling fields.
    use(std::make_shared<SimTerminal>(Json{
        {"account", nullptr},
        {"terminal", {{"trade_allowed", false}}},
        {"symbols",
         {{{"name", "EURUSD"}, {"visible", false}}, {{"name", "X"}, {"bid", 1}, {"ask", 2}}}}}));
    EXPECT_EQ(failure_of([] { account_info(); }),
              "account_info failed: (-1, 'Terminal: account info not available')");
    EXPECT_FALSE(terminal_trade_allowed());
    // Equality with the whole record shows that no default members are added to a configured
    // terminal. The flag is only reported: the order for X at the end is filled although trading
    // is marked as not allowed.
    EXPECT_EQ(terminal_info(), (Json{{"trade_allowed", false}}));
    EXPECT_EQ(failure_of([] { open_market("EURUSD", "BUY", 0.1, 0, 0, 1); }),
              "symbol_info_tick failed: (-4, 'Terminal: no tick for EURUSD')");
    EXPECT_EQ(failure_of([] { open_market("EURUSD", "BUY", 0.1, 0, 0, 1, "a", ""); }),
              "symbol not found: aEURUSD");
    // The hidden symbol was selected by the first attempt; fields left out stay missing.
    EXPECT_EQ(sim->symbol_info("EURUSD"), (Json{{"name", "EURUSD"}, {"visible", true}}));
    // No limits: the volume goes out as asked; the terminal fills it.
    EXPECT_NE(open_market("X", "BUY", 0.123, 0, 0, 1), 0u);
}

TEST_F(SimThroughAdapter, RefusalsCarryTheTerminalsReasons) {
    use(std::make_shared<SimTerminal>(config()));
    // A partial close is not fitted to the step: the terminal refuses the volume.
    const std::uint64_t ticket = open_market("EURUSD", "BUY", 0.5, 0, 0, 1);
    EXPECT_EQ(failure_of([&] { partial_close(ticket, 0.123); }),
              "partial close retcode=10014 comment=Invalid volume");
    // No position has ticket 999; the modify still goes to the terminal, and the refusal comes
    // back with its retcode.
    EXPECT_EQ(failure_of([&] { modify_sltp(999, 1, 2); }),
              "modify retcode=10036 comment=Position doesn't exist");
}

TEST_F(SimThroughAdapter, DetachedTerminalAnswersNothing) {
    // The library is installed but not initialised. A symbol lookup then finds no record, so the
    // open reports an unknown symbol and not the missing connection.
    use(std::make_shared<SimTerminal>(config()), false);
    EXPECT_EQ(failure_of([] { account_info(); }),
              "account_info failed: (-10004, 'No IPC connection')");
    EXPECT_EQ(failure_of([] { open_market("EURUSD", "BUY", 0.1, 0, 0, 1); }),
              "symbol not found: EURUSD");
    EXPECT_TRUE(connect());
    EXPECT_TRUE(sim->attached());
    shutdown();
    EXPECT_FALSE(sim->attached());

    use(std::make_shared<SimTerminal>(config({{"initialize", false}})), false);
    EXPECT_FALSE(connect(logger()));
    // Exactly one line is expected, which holds because none of the earlier calls in this test was
    // given the logger.
    EXPECT_THAT(log_lines(), ElementsAre("ERROR | MT5 initialize FAILED: (-10003, 'IPC "
                                         "initialize failed, terminal not found')"));
}

TEST_F(SimThroughAdapter, HookSeesEveryRequestAndConcurrentOpensGetDistinctTickets) {
    use(std::make_shared<SimTerminal>(config()));
    // Orders come from two threads, so the hook's counter has to be atomic. The hook holds it by
    // reference while `sim` outlives this test body, so no order may be sent once the body has
    // ended.
    std::atomic<int> seen{0};
    sim->set_order_send_hook([&](const Json& request) {
        if (request.contains("symbol")) ++seen;
    });
    // Sized beforehand so that each thread writes only its own half, 0 to 19 and 20 to 39, without
    // a lock. Growing the vector from both threads would be a data race.
    std::vector<std::uint64_t> tickets(40);
    std::thread other([&] {
        for (int i = 0; i < 20; ++i) tickets[i] = open_market("EURUSD", "BUY", 0.01, 0, 0, 1);
    });
    for (int i = 20; i < 40; ++i) tickets[i] = open_market("EURUSD", "SELL", 0.01, 0, 0, 1);
    // The results may be read only after the join. Each open fills in its first mode, so 40 opens
    // make exactly 40 requests.
    other.join();
    EXPECT_EQ(std::set<std::uint64_t>(tickets.begin(), tickets.end()).size(), 40u);
    EXPECT_EQ(seen.load(), 40);
    EXPECT_EQ(sim->requests().size(), 40u);
    sim->clear_requests();
    EXPECT_TRUE(sim->requests().empty());
}

// A state file stands for the terminal outliving the application: a second simulator on the
// same file continues with the first one's positions and ticket numbers.
TEST_F(SimThroughAdapter, StateFileKeepsPositionsAndTicketsAcrossSimulators) {
    testutil::TempDir dir;
    const std::string state = (dir / "state.json").string();
    auto first = std::make_shared<SimTerminal>(config());
    first->keep_state_in(state);  // no file yet: the configuration's terminal
    use(first);
    const std::uint64_t kept = open_market("EURUSD", "BUY", 0.1, 0, 0, 9, "", "", logger());
    // This later ticket is closed again before the second simulator starts. Numbering on from the
    // open positions alone could hand it out anew, so the check against `closed` needs the saved
    // ticket counter.
    const std::uint64_t closed = open_market("EURUSD", "SELL", 0.2, 0, 0, 9, "", "", logger());
    modify_sltp(kept, 1.08, 1.09, logger());
    close_position(closed, logger());

    // `first` is still alive here, so the file must already hold its changes without waiting for
    // its destruction.
    auto second = std::make_shared<SimTerminal>(config());
    second->keep_state_in(state);
    use(second);
    EXPECT_EQ(second->positions(), first->positions());
    ASSERT_EQ(second->positions().size(), 1u);
    EXPECT_EQ(position(kept)["sl"], 1.08);
    EXPECT_GT(open_market("EURUSD", "BUY", 0.1, 0, 0, 9, "", "", logger()), closed);

    // A file that does not fit is refused with its name, and nothing of it is taken.
    for (const char* text :
         {"[1,", "{\"positions\": [{\"ticket\": 0}]}", "{\"next_ticket\": -1}"}) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the simulator reads it.
        std::ofstream(state, std::ios::trunc) << text;
        SimTerminal third(config());
        try {
            third.keep_state_in(state);
            ADD_FAILURE() << text;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("MT5 simulator state " + state + ": ", 0), 0u)
                << e.what();
        }
        // `config()` has no positions, so any found here would have come from the refused file.
        EXPECT_TRUE(third.positions().empty()) << text;
    }
}

TEST(SimConfig, MisfitsAreNamed) {
    // Each configuration has one fault, paired with a word its error must contain. An answer needs
    // a `retcode` or a `result`, and a `result` of 5 is refused where null is accepted.
    const std::pair<Json, const char*> cases[] = {
        {Json::array(), "object"},
        {Json{{"account", 5}}, "account"},
        {Json{{"initialize", "no"}}, "initialize"},
        {Json{{"symbols", {{{"visible", true}}}}}, "name"},
        {Json{{"symbols", {{{"name", "A"}}, {{"name", "A"}}}}}, "twice"},
        {Json{{"symbols", {{{"name", "A"}, {"fillings", {"IOC"}}}}}}, "fillings"},
        {Json{{"symbols", {{{"name", "A"}, {"bid", 1}}}}}, "bid and ask"},
        {Json{{"positions", {{{"symbol", "A"}}}}}, "ticket"},
        {Json{{"positions", {{{"ticket", 1}}, {{"ticket", 1}}}}}, "twice"},
        {Json{{"answers", {{{"symbol", "A"}}}}}, "retcode"},
        {Json{{"answers", {{{"retcode", 1}, {"times", -1}}}}}, "times"},
        {Json{{"answers", {{{"result", 5}}}}}, "result"},
    };
    for (const auto& [config, word] : cases) {
        try {
            SimTerminal terminal(config);
            ADD_FAILURE() << "accepted " << json::text_form(config);
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
        }
    }
}

TEST(SimConfig, FileIsReadWithItsNameInEveryFailure) {
    testutil::TempDir dir;
    const auto good = (dir / "good.json").string();
    std::ofstream(good) << R"({"account": {"login": 1}, "positions": [{"ticket": 5001}]})";
    auto sim = SimTerminal::from_file(good);
    // The simulator is used directly here, without the adapter, so the test must initialise it
    // itself; a detached one gives no account.
    ASSERT_TRUE(sim->initialize(std::nullopt));
    EXPECT_EQ(sim->account_info(), (Json{{"login", 1}}));
    EXPECT_EQ(sim->positions_get(5001)->size(), 1u);
    // An unknown ticket gives an empty list, which differs from no result at all.
    EXPECT_TRUE(sim->positions_get(5002)->empty());

    const auto bad = (dir / "bad.json").string();
    std::ofstream(bad) << "[1,";
    // One file is cut off in the middle of its JSON and the other does not exist. Both must end in
    // a RuntimeError that starts with the path, unlike the ValueError for a misfit passed to the
    // constructor.
    for (const auto& path : {bad, (dir / "none.json").string()}) {
        try {
            SimTerminal::from_file(path);
            ADD_FAILURE() << path;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("MT5 simulator config " + path + ": ", 0), 0u)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace copier::mt5

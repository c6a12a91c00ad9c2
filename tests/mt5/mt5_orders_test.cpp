// The five trade operations against a scripted terminal: request fields, filling-mode attempts,
// accepted answers, failure texts and log lines.

#include <cmath>
#include <ctime>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adapter_fixture.h"
#include "core/errors.h"
#include "mt5/sim_terminal.h"
#include "support/failure_text.h"

namespace copier::mt5 {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;
using Fake = testutil::FakeTerminalLibrary;

// The operations disagree on which of these codes count as success. Opening takes DONE and PLACED
// but refuses DONE_PARTIAL; modifying and closing take DONE and DONE_PARTIAL but refuse PLACED. A
// change to one list must not spill over into the others.
constexpr int DONE = 10009;
constexpr int PLACED = 10008;
constexpr int DONE_PARTIAL = 10010;
// A refusal over the filling mode, which moves an operation on to its next mode instead of ending
// it.
constexpr int UNSUPPORTED_FILLING = 10030;

using testutil::failure_of;

// Field names in the order the record yields them. Comparing two such lists checks the order of a
// request's fields as well as their presence.
std::vector<std::string> keys(const Json& record) {
    std::vector<std::string> out;
    for (const auto& item : record.items()) out.push_back(item.key());
    return out;
}

// The filling mode of each request in sending order, so {1, 2} reads as "mode 1 first, then mode
// 2". A request without type_filling makes at() throw and fails the test.
std::vector<int> fillings(const std::vector<Json>& requests) {
    std::vector<int> out;
    for (const auto& r : requests) out.push_back(r.at("type_filling").get<int>());
    return out;
}

// Runs the operations against a fake that hands out scripted answers and records requests without
// carrying them out: its position keeps volume 0.5 whatever has been closed. Tests change the fake
// after it is installed, and the adapter sees the change through either backend.
class Orders : public BackendAdapterTest {
  protected:
    // The base set-up has to come first: it chooses the backend and installs the fake that is then
    // filled here.
    void SetUp() override {
        BackendAdapterTest::SetUp();
        prepare(*fake);
    }

    // A fresh terminal with EURUSD and one buy position, installed as the library.
    void reset_terminal() {
        // Requests, call counts and scripted answers belong to the fake, so a new one starts them
        // afresh. Under Python, install() also checks the old relay for request faults before
        // replacing it.
        fake = std::make_shared<Fake>();
        prepare(*fake);
        install(fake);
    }

    void prepare(Fake& terminal) {
        // Bid 1.1 and ask 1.2 differ, so a request's price shows which side was used. With
        // filling_mode 1 the first attempt carries type_filling 1 and the second 2.
        terminal.add_symbol(Json{{"name", "EURUSD"},
                                 {"visible", true},
                                 {"volume_min", 0.01},
                                 {"volume_max", 100},
                                 {"volume_step", 0.01},
                                 {"filling_mode", 1}},
                            1.1, 1.2);
        // An empty list and no value are different answers: the first means no positions, the
        // second that the terminal returned nothing.
        terminal.positions = std::vector<Json>{buy_position};
    }

    // Sends no stops and no prefix or suffix, with magic 77 and the adapter's default comment, so
    // a test varies just the side or the volume.
    std::uint64_t open(const std::string& side = "BUY", double volume = 0.1) {
        return open_market("EURUSD", side, volume, 0, 0, 77, "", "", logger());
    }

    // Tests copy this record and alter one field. Its magic 9 differs from the 77 used for
    // opening, so a closing request shows that it took the position's own number.
    Json buy_position{{"ticket", 42}, {"symbol", "EURUSD"}, {"volume", 0.5},
                      {"type", 0},    {"price_open", 1.15}, {"sl", 1.0},
                      {"tp", 1.3},    {"magic", 9},         {"comment", "x"}};
};

// --- opening ---

TEST_P(Orders, OpenSendsTheMarketRequestAndAnswersTheOrder) {
    // Order and deal differ (555 and 556) to show that the order number is the one returned.
    fake->order_answers = {Fake::result(DONE, "Request executed", 555, 556)};
    EXPECT_EQ(open_market("EURUSD", "BUY", 0.123, 1.05, 1.25, 77, "", "", logger()), 555u);

    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 1u);
    // Volume 0.12 is the asked 0.123 brought down to the 0.01 step, and 1.2 is the ask because
    // this is a buy.
    const Json expected{{"action", 1},    {"symbol", "EURUSD"},
                        {"volume", 0.12}, {"type", 0},
                        {"price", 1.2},   {"sl", 1.05},
                        {"tp", 1.25},     {"deviation", 50},
                        {"magic", 77},    {"comment", "MT5_COPIER_SLAVE"},
                        {"type_time", 0}, {"type_filling", 1}};
    EXPECT_EQ(requests[0], expected);
    EXPECT_EQ(keys(requests[0]), keys(expected));
    EXPECT_THAT(log_lines(),
                ElementsAre("WARNING | volume normalized for EURUSD: 0.123 -> 0.12",
                            "INFO | OPEN BUY EURUSD vol=0.12 retcode=10009 order=555 deal=556 "
                            "filling=1"));
}

TEST_P(Orders, OpenCompletesTheSymbolWithPrefixAndSuffix) {
    // The record has neither volume limits nor a filling_mode, and the order still goes out. The
    // sell takes the bid, 1.3.
    fake->add_symbol(Json{{"name", "pre.GBPUSD.m"}, {"visible", true}}, 1.3, 1.4);
    open_market("GBPUSD", "SELL", 0.1, 0, 0, 5, "pre.", ".m", logger());
    ASSERT_EQ(fake->requests().size(), 1u);
    EXPECT_EQ(fake->requests()[0]["symbol"], "pre.GBPUSD.m");
    EXPECT_EQ(fake->requests()[0]["price"], 1.3);
    EXPECT_EQ(fake->count("symbol_info_tick(pre.GBPUSD.m)"), 1u);

    // Plain EURUSD exists on this terminal, but the completed name does not: there is no falling
    // back to the bare symbol.
    EXPECT_EQ(failure_of([&] { open_market("EURUSD", "BUY", 0.1, 0, 0, 5, "pre.", ".m"); }),
              "symbol not found: pre.EURUSD.m");
}

TEST_P(Orders, OnlyExactlyBuyBuysAtTheAsk) {
    // Case and blanks count. "buy", "BUY " and an empty side all go out as type 1 at the bid 1.1,
    // so callers have to pass exactly "BUY" for a buy.
    const std::tuple<std::string, int, double> cases[] = {
        {"BUY", 0, 1.2}, {"SELL", 1, 1.1}, {"buy", 1, 1.1}, {"", 1, 1.1}, {"BUY ", 1, 1.1}};
    for (const auto& [side, type, price] : cases) {
        open(side);
        const Json request = fake->requests().back();
        EXPECT_EQ(request["type"], type) << side;
        EXPECT_EQ(request["price"], price) << side;
    }
}

TEST_P(Orders, FillingRefusalIsRetriedWithTheNextMode) {
    // Answers are used up in order, one for each send: the refusal goes to the first mode and the
    // success to the second.
    fake->order_answers = {Fake::result(UNSUPPORTED_FILLING, "Unsupported FILLING mode"),
                           Fake::result(DONE, "done", 901, 902)};
    EXPECT_EQ(open(), 901u);

    const auto requests = fake->requests();
    EXPECT_EQ(fillings(requests), (std::vector<int>{1, 2}));
    // The request is built once: only type_filling differs, the tick is read once.
    Json first = requests[0], second = requests[1];
    first.erase("type_filling");
    second.erase("type_filling");
    EXPECT_EQ(first, second);
    EXPECT_EQ(fake->count("symbol_info_tick(EURUSD)"), 1u);
    // A refused attempt is logged too, with its retcode and zero numbers, so the log shows each
    // mode that was tried.
    EXPECT_THAT(log_lines(),
                ElementsAre("INFO | OPEN BUY EURUSD vol=0.1 retcode=10030 order=0 deal=0 filling=1",
                            "INFO | OPEN BUY EURUSD vol=0.1 retcode=10009 order=901 deal=902 "
                            "filling=2"));
}

TEST_P(Orders, OpenAnswersOrderElseDealElseZero) {
    // The order number wins, then the deal, then 0. A negative order and a deal given as text are
    // both unusable, which leaves 0. Retcode 10009.0 still equals DONE, and the largest 64-bit
    // ticket must come through without a change of sign or a loss of digits.
    const std::pair<Json, std::uint64_t> cases[] = {
        {Fake::result(DONE, "", 0, 0), 0},
        {Fake::result(DONE, "", 0, 31), 31},
        {Fake::result(PLACED, "", 30, 0), 30},
        {Json{{"retcode", DONE}}, 0},
        {Json{{"retcode", DONE}, {"order", -5}, {"deal", "7"}}, 0},
        {Json{{"retcode", 10009.0}, {"order", 18446744073709551615ull}}, 18446744073709551615ull},
    };
    for (const auto& [answer, ticket] : cases) {
        fake->order_answers = {answer};
        EXPECT_EQ(open(), ticket) << json::text_form(answer);
    }
}

// One scripted run of open_market: what each send answers, the failure text expected and how many
// sends it took to get there.
struct AttemptCase {
    // An empty optional is a send that returned no result. An empty Json object is a result whose
    // fields are missing, which counts as a refusal and ends the attempts.
    std::vector<std::optional<Json>> answers;
    std::string failure;
    // Shows where the attempts stopped: 3 means the modes ran out, fewer that an answer was final.
    std::size_t requests;
};

TEST_P(Orders, OpenFailsWithTheTextOfTheDecisiveAttempt) {
    // The last attempt made supplies the text. After a filling refusal and two sends without a
    // result, the library error is reported, not the earlier 10030. A retcode given as the text
    // "10009" is no success, while a value that is not a record counts as no result and lets the
    // next mode go.
    const AttemptCase cases[] = {
        // No attempt answered: the last library error.
        {{std::nullopt, std::nullopt, std::nullopt}, "order_send failed: (-1, 'fake failure')", 3},
        // A refusal for another reason ends the attempts at once.
        {{std::nullopt, Fake::result(10014, "Invalid volume")},
         "order_send retcode=10014 comment=Invalid volume",
         2},
        {{Fake::result(10004, "Requote")}, "order_send retcode=10004 comment=Requote", 1},
        // Every mode refused over filling: the last refusal.
        {{Fake::result(UNSUPPORTED_FILLING, "filling A"), Fake::result(10030, "filling B"),
          Fake::result(10030, "Filling C")},
         "order_send retcode=10030 comment=Filling C",
         3},
        {{Fake::result(10030, "filling A"), std::nullopt, std::nullopt},
         "order_send failed: (-1, 'fake failure')",
         3},
        // A result without fields is a refusal like any other.
        {{Json::object()}, "order_send retcode=None comment=None", 1},
        {{Json{{"retcode", "10009"}, {"comment", 5}}}, "order_send retcode=10009 comment=5", 1},
        {{Json("not a result"), Fake::result(DONE_PARTIAL, "partial")},
         "order_send retcode=10010 comment=partial",
         2},
    };
    for (const auto& c : cases) {
        // Requests pile up on a fake, so without a fresh one the count would include the earlier
        // cases. Its position 42, with magic 9 and comment "x", is not mistaken for the copy being
        // opened.
        reset_terminal();
        fake->order_answers = {c.answers.begin(), c.answers.end()};
        // A comment naming its master ticket: after a lost answer the terminal shows no such
        // position, so the next mode goes.
        EXPECT_EQ(failure_of([&] {
                      open_market("EURUSD", "BUY", 0.1, 0, 0, 77, "", "", logger(),
                                  "MT5_COPIER_SLAVE #7");
                  }),
                  c.failure);
        EXPECT_EQ(fake->requests().size(), c.requests) << c.failure;
    }
}

TEST_P(Orders, WithoutFillingModesNothingIsSent) {
    // Modes come from the library's constants and from the symbol's filling_mode, so both are
    // removed to leave none to try. No send means no library error to quote, hence "unknown error"
    // after each operation's own prefix.
    fake->consts.ORDER_FILLING_FOK.reset();
    fake->consts.ORDER_FILLING_IOC.reset();
    fake->consts.ORDER_FILLING_RETURN.reset();
    fake->symbol_records["EURUSD"].erase("filling_mode");
    EXPECT_EQ(failure_of([&] { open(); }), "order_send failed: unknown error");
    EXPECT_EQ(failure_of([&] { close_position(42); }), "close failed: unknown error");
    EXPECT_EQ(failure_of([&] { partial_close(42, 0.1); }), "partial close failed: unknown error");
    EXPECT_TRUE(fake->requests().empty());
}

TEST_P(Orders, HiddenSymbolIsSelectedAndReportedOnce) {
    // A failed selection is logged but does not stop the order: one request still goes out.
    fake->symbol_records["EURUSD"]["visible"] = false;
    fake->select_result = false;
    open();
    EXPECT_EQ(fake->count("symbol_select(EURUSD, true)"), 1u);
    EXPECT_EQ(log_lines().front(), "INFO | symbol_select(EURUSD)=False");
    EXPECT_EQ(fake->requests().size(), 1u);

    // A record without the visible field is treated like a hidden symbol and selected.
    fake->symbol_records["EURUSD"].erase("visible");
    fake->select_result = true;
    ensure_symbol("EURUSD", logger());
    EXPECT_EQ(log_lines().back(), "INFO | symbol_select(EURUSD)=True");

    // Visible: neither selected nor logged.
    fake->symbol_records["EURUSD"]["visible"] = true;
    const auto lines = log_lines().size();
    ensure_symbol("EURUSD", logger());
    // One selection came from open() and one from the first ensure_symbol; the visible symbol
    // added none.
    EXPECT_EQ(fake->count("symbol_select(EURUSD, true)"), 2u);
    EXPECT_EQ(log_lines().size(), lines);
}

TEST_P(Orders, VolumesAreCheckedAndFittedBeforeSending) {
    // Each row holds the volume asked, the volume sent and whether a warning is due. Zero and -3
    // rise to volume_min 0.01, and 1e300 falls to volume_max 100.
    const std::tuple<double, double, bool> fitted[] = {
        {0.0, 0.01, true},
        {-3.0, 0.01, true},
        {1e300, 100.0, true},
        {0.12 + 5e-13, 0.12, false},  // within 1e-12: no warning
    };
    for (const auto& [requested, sent, warned] : fitted) {
        // The log runs on through the loop, so lines are counted as a difference: the OPEN line
        // alone, or a warning as well.
        const auto lines_before = log_lines().size();
        open("BUY", requested);
        EXPECT_EQ(fake->requests().back()["volume"], sent) << requested;
        const auto lines = log_lines();
        EXPECT_EQ(lines.size() - lines_before, warned ? 2u : 1u) << requested;
    }

    const auto sent_before = fake->requests().size();
    // NaN and infinity are refused before anything is sent, whereas a finite volume, however
    // large, is brought into range.
    EXPECT_EQ(failure_of([&] { open("BUY", std::nan("")); }), "invalid volume: nan");
    EXPECT_EQ(failure_of([&] { open("BUY", -std::numeric_limits<double>::infinity()); }),
              "invalid volume: -inf");
    EXPECT_EQ(fake->requests().size(), sent_before);
}

TEST_P(Orders, OpenNeedsATickWithAPrice) {
    // Two separate failures: no tick at all quotes the library error, while a tick without the
    // price this side needs names the missing field. A buy does not fall back on the bid.
    fake->ticks.erase("EURUSD");
    EXPECT_EQ(failure_of([&] { open(); }), "symbol_info_tick failed: (-1, 'fake failure')");
    fake->ticks["EURUSD"] = Json{{"bid", 1.1}};
    EXPECT_EQ(failure_of([&] { open(); }), "symbol_info_tick for EURUSD has no valid ask");
    EXPECT_TRUE(fake->requests().empty());
}

// --- stop-loss and take-profit ---

TEST_P(Orders, ModifySendsOneSltpRequest) {
    modify_sltp(42, 1.05, 0.0, logger());
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The position number identifies the target, so neither symbol, volume nor magic is sent.
    // There is no type_filling either, and so no second mode to try.
    const Json expected{{"action", 6},
                        {"position", 42},
                        {"sl", 1.05},
                        {"tp", 0.0},
                        {"comment", "MT5_COPIER_MODIFY"}};
    EXPECT_EQ(requests[0], expected);
    EXPECT_EQ(keys(requests[0]), keys(expected));
    // Json equality takes 0 and 0.0 as the same number, so the comparison above would not notice
    // an integer; the type needs its own check.
    EXPECT_TRUE(requests[0]["tp"].is_number_float());
    EXPECT_THAT(log_lines(), ElementsAre("INFO | MODIFY pos=42 sl=1.05 tp=0.0 retcode=10009"));
}

TEST_P(Orders, ModifyAcceptsDoneAndDonePartialOnly) {
    // One answer for each of the three calls below. failure_of gives "no failure" when the call
    // does not throw.
    fake->order_answers = {Fake::result(DONE_PARTIAL), Fake::result(PLACED, "Placed"),
                           std::nullopt};
    EXPECT_EQ(failure_of([&] { modify_sltp(42, 0, 0, logger()); }), "no failure");
    EXPECT_EQ(failure_of([&] { modify_sltp(42, 0, 0, logger()); }),
              "modify retcode=10008 comment=Placed");
    // A lost answer fails at once here, without the check of the terminal's state that opening and
    // closing make.
    EXPECT_EQ(failure_of([&] { modify_sltp(42, 0, 0, logger()); }),
              "order_send failed: (-1, 'fake failure')");
    EXPECT_EQ(fake->requests().size(), 3u);
    EXPECT_EQ(log_lines().size(), 2u);  // no line without a result
}

TEST_P(Orders, BreakEvenMovesTheStopToTheOpenPriceAndKeepsTheTarget) {
    // The stop becomes the position's price_open, 1.15, and the target is sent again as 1.3,
    // because the request carries both values.
    set_break_even(42, logger());
    Json no_tp = buy_position;
    // A position without a target sends 0.0 rather than leaving the field out.
    no_tp.erase("tp");
    fake->positions = std::vector<Json>{no_tp};
    set_break_even(42, logger());

    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["sl"], 1.15);
    EXPECT_EQ(requests[0]["tp"], 1.3);
    EXPECT_EQ(requests[1]["tp"], 0.0);
    EXPECT_THAT(log_lines(), ElementsAre("INFO | MODIFY pos=42 sl=1.15 tp=1.3 retcode=10009",
                                         "INFO | MODIFY pos=42 sl=1.15 tp=0.0 retcode=10009"));
}

TEST_P(Orders, BreakEvenNeedsAnOpenPrice) {
    // Missing, zero, negative and textual prices are all refused before sending; the text "1.1" is
    // not converted to a number.
    for (const Json& price : {Json(nullptr), Json(0.0), Json(-1.0), Json("1.1")}) {
        Json position = buy_position;
        position["price_open"] = price;
        fake->positions = std::vector<Json>{position};
        EXPECT_EQ(failure_of([&] { set_break_even(42); }), "set_break_even: invalid price_open");
    }
    EXPECT_TRUE(fake->requests().empty());
}

// --- closing ---

TEST_P(Orders, CloseSellsABuyPositionAtTheBid) {
    close_position(42, logger());
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 1u);
    // Closing is a deal in the opposite direction: type 1 at the bid for a buy. Symbol, volume and
    // magic come from the position, while the comment is the adapter's own.
    const Json expected{{"action", 1},     {"position", 42},   {"symbol", "EURUSD"},
                        {"volume", 0.5},   {"type", 1},        {"price", 1.1},
                        {"deviation", 50}, {"magic", 9},       {"comment", "MT5_COPIER_CLOSE"},
                        {"type_time", 0},  {"type_filling", 1}};
    EXPECT_EQ(requests[0], expected);
    EXPECT_EQ(keys(requests[0]), keys(expected));
    EXPECT_THAT(log_lines(), ElementsAre("INFO | CLOSE pos=42 vol=0.5 retcode=10009 filling=1"));
}

TEST_P(Orders, CloseBuysASellPositionAtTheAskWithItsOwnValues) {
    Json sell = buy_position;
    sell["type"] = 1;
    sell["volume"] = 0.123;  // not fitted to the step: the position's own volume goes out
    // A missing magic is sent as 0; one of the wrong type is a failure, as the test of malformed
    // records shows.
    sell.erase("magic");
    fake->positions = std::vector<Json>{sell};
    close_position(42);
    const Json request = fake->requests().at(0);
    EXPECT_EQ(request["type"], 0);
    EXPECT_EQ(request["price"], 1.2);
    EXPECT_EQ(request["volume"], 0.123);
    EXPECT_EQ(request["magic"], 0);
    EXPECT_EQ(fake->count("symbol_select(EURUSD, true)"), 0u);
}

TEST_P(Orders, CloseAcceptsDonePartialAndRefusesPlaced) {
    // The filling refusal moves on to mode 2, where DONE_PARTIAL is accepted and ends the
    // attempts.
    fake->order_answers = {Fake::result(10030, "filling"), Fake::result(DONE_PARTIAL)};
    close_position(42);
    EXPECT_EQ(fillings(fake->requests()), (std::vector<int>{1, 2}));

    // PLACED succeeds for an opening but not here.
    fake->order_answers = {Fake::result(PLACED, "Placed")};
    EXPECT_EQ(failure_of([&] { close_position(42); }), "close retcode=10008 comment=Placed");
}

TEST_P(Orders, PartialCloseSendsThePartUpToTheWholePosition) {
    // The position stays at 0.5 between these calls, so 5.0 is cut to 0.5 and the other two parts
    // go out as asked. Opening would have fitted 0.1234 to 0.12.
    partial_close(42, 0.2, logger());
    partial_close(42, 5.0, logger());
    partial_close(42, 0.1234, logger());  // not fitted to the step
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["volume"], 0.2);
    EXPECT_EQ(requests[1]["volume"], 0.5);
    EXPECT_EQ(requests[2]["volume"], 0.1234);
    for (const auto& r : requests) {
        EXPECT_EQ(r["comment"], "MT5_COPIER_PARTIAL");
        EXPECT_EQ(r["type"], 1);
        EXPECT_EQ(r["position"], 42);
    }
    EXPECT_EQ(log_lines().front(), "INFO | PARTIAL_CLOSE pos=42 vol=0.2 retcode=10009 filling=1");

    fake->order_answers = {Fake::result(10019, "No money")};
    EXPECT_EQ(failure_of([&] { partial_close(42, 0.2); }),
              "partial close retcode=10019 comment=No money");
}

TEST_P(Orders, PartialCloseOfNothingDoesNothing) {
    // Zero or less means nothing to close, and that includes minus infinity, which an opening
    // refuses as invalid.
    for (double volume : {0.0, -0.5, -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(failure_of([&] { partial_close(42, volume, logger()); }), "no failure");
    }
    EXPECT_TRUE(fake->requests().empty());
    EXPECT_TRUE(log_lines().empty());
    // NaN compares false with everything, so a test for "zero or less" does not catch it and it
    // has to be refused separately.
    EXPECT_EQ(failure_of([&] { partial_close(42, std::nan("")); }), "invalid volume: nan");
}

TEST_P(Orders, MissingPositionIsAWarningNotAFailure) {
    fake->positions = std::vector<Json>{};
    set_break_even(7, logger());
    close_position(7, logger());
    partial_close(7, 0.1, logger());
    // Before a send, no answer reads the same as no position. After a lost answer it is a failure
    // with unknown outcome, as LostAnswers checks.
    fake->positions.reset();  // the terminal answered nothing at all
    close_position(8, logger());
    EXPECT_TRUE(fake->requests().empty());
    EXPECT_THAT(log_lines(), ElementsAre("WARNING | set_break_even: position not found ticket=7",
                                         "WARNING | close_position: position not found ticket=7",
                                         "WARNING | partial_close: position not found ticket=7",
                                         "WARNING | close_position: position not found ticket=8"));
    // Without a logger: silent.
    close_position(7);
    // The four earlier lines are still all there are.
    EXPECT_EQ(log_lines().size(), 4u);
}

// A terminal that answers a ticket filter with another position: that position is not touched.
TEST_P(Orders, APositionWithAnotherTicketIsNotTheOneAskedFor) {
    Json other = buy_position;
    other["ticket"] = 43;
    fake->ignores_ticket_filter = true;
    fake->positions = std::vector<Json>{other};
    close_position(42, logger());
    set_break_even(42, logger());
    partial_close(42, 0.1, logger());
    EXPECT_TRUE(fake->requests().empty());
    EXPECT_EQ(position_of(42), std::nullopt);

    // The match is by ticket, not by place: the wanted position stands second in the list.
    fake->positions = std::vector<Json>{other, buy_position};
    close_position(42, logger());
    ASSERT_EQ(fake->requests().size(), 1u);
    EXPECT_EQ(fake->requests()[0]["position"], 42);
    ASSERT_TRUE(position_of(42).has_value());
    EXPECT_EQ(position_of(42)->magic, 9);
}

TEST_P(Orders, MalformedPositionRecordsFailClearly) {
    // A null here means the field is removed; any other value replaces it with one of the wrong
    // type.
    const std::pair<const char*, Json> cases[] = {
        {"symbol", nullptr}, {"type", nullptr}, {"type", "BUY"}, {"volume", "0.5"}, {"magic", "9"},
    };
    for (const auto& [field, value] : cases) {
        Json position = buy_position;
        if (value.is_null()) {
            position.erase(field);
        } else {
            position[field] = value;
        }
        fake->positions = std::vector<Json>{position};
        EXPECT_EQ(failure_of([&] { close_position(42); }),
                  std::string("position 42 has no valid ") + field);
    }
    // The record is checked before the request is sent, so a bad field costs no attempt.
    EXPECT_TRUE(fake->requests().empty());
}

TEST_P(Orders, CloseNeedsATick) {
    // The position is found, but without a price the closing deal cannot be built.
    fake->ticks.clear();
    EXPECT_EQ(failure_of([&] { close_position(42); }),
              "symbol_info_tick failed: (-1, 'fake failure')");
}

// --- lost answers ---

// The simulator carries a request out and loses its answer (no result, or a raise, as an IPC
// time-out or a package that failed after sending does): the terminal's state decides, and
// nothing is sent twice.
class LostAnswers : public BackendAdapterTest {
  protected:
    // A simulator whose EURUSD has `filling_mode`, with `answers` scripted, attached.
    std::shared_ptr<SimTerminal> terminal(int filling_mode, Json answers,
                                          Json positions = Json::array()) {
        // Scripted answers and starting positions go in through the configuration, so each call
        // yields a separate simulator with its own requests.
        Json config = SimTerminal::default_config();
        for (Json& symbol : config["symbols"]) {
            if (symbol["name"] == "EURUSD") {
                symbol["filling_mode"] = filling_mode;
                symbol.erase("fillings");
            }
        }
        config["positions"] = std::move(positions);
        config["answers"] = std::move(answers);
        auto sim = std::make_shared<SimTerminal>(config);
        install(sim);
        // ASSERT_TRUE returns without a value and does not compile in a function that returns one,
        // hence EXPECT_TRUE.
        EXPECT_TRUE(connect());
        return sim;
    }

    // The "#4001" in the comment is what lets the adapter recognise its copy among the positions
    // after a lost answer.
    std::uint64_t open_tagged(const char* comment = "MT5_COPIER_SLAVE #4001") {
        return open_market("EURUSD", "BUY", 0.1, 0, 0, 77, "", "", logger(), comment);
    }

    // Builds an answer for a request that is carried out although the caller learns nothing:
    // either a raise or a null result. Fields in `match`, such as type_filling, narrow which
    // request it applies to.
    static Json lost(bool raise, Json match = Json::object()) {
        match["execute"] = true;
        if (raise) {
            match["raise"] = "IPC timeout";
        } else {
            match["result"] = nullptr;
        }
        return match;
    }

    // Gathers warnings from the whole test so far. The log is not cleared between cases, so
    // callers note the count first and look past it.
    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const auto& line : log_lines()) {
            if (line.rfind("WARNING | ", 0) == 0) out.push_back(line);
        }
        return out;
    }
};

TEST_P(LostAnswers, AnExecutedOpenIsFoundAndNotSentAgainWhateverTheFillingModes) {
    for (const int filling_mode : {0, 1, 2}) {
        for (const bool raise : {false, true}) {
            SCOPED_TRACE(std::to_string(filling_mode) + (raise ? " raise" : " no result"));
            const std::size_t seen = warnings().size();
            const auto sim = terminal(filling_mode, Json::array({lost(raise)}));
            const std::uint64_t ticket = open_tagged();
            // Exactly one position proves the point: a second send would have opened another. The
            // assertion also guards the index below.
            ASSERT_EQ(sim->positions().size(), 1u);
            EXPECT_EQ(sim->positions()[0]["ticket"], ticket);
            EXPECT_EQ(sim->requests().size(), 1u);
            ASSERT_EQ(warnings().size(), seen + 1);
            // The pattern has to match the whole line; ".*" stands for the error text, which
            // depends on how the answer was lost.
            EXPECT_THAT(warnings()[seen],
                        ::testing::MatchesRegex("WARNING \\| OPEN answer lost \\(order_send "
                                                "failed: .*\\): position " +
                                                std::to_string(ticket) +
                                                " EURUSD 'MT5_COPIER_SLAVE #4001' found, taken as "
                                                "this copy"));
        }
    }
}

TEST_P(LostAnswers, AnOpenThatWasNotExecutedGoesOnWithTheNextMode) {
    // The first mode's answer is lost and nothing happened; an older copy of the same master
    // (opened long before this order) and another symbol's copy are not this one.
    const Json old_copy{{"ticket", 7},
                        {"symbol", "EURUSD"},
                        {"volume", 0.1},
                        {"type", 0},
                        {"price_open", 1.1},
                        {"magic", 77},
                        {"comment", "MT5_COPIER_SLAVE #4001"},
                        {"time", 1000}};
    Json other_symbol = old_copy;
    other_symbol["ticket"] = 8;
    other_symbol["symbol"] = "GBPUSD";
    // Its time is now, so age cannot rule this position out; the symbol has to. The older copy has
    // the right symbol and is ruled out by its time, 1000 seconds after the epoch.
    other_symbol["time"] = static_cast<std::int64_t>(std::time(nullptr));
    // Without "execute" the request is dropped and nothing opens. The answer applies to
    // type_filling 1 alone, so mode 2 is filled normally.
    const auto sim = terminal(1, Json::array({Json{{"type_filling", 1}, {"result", nullptr}}}),
                              Json::array({old_copy, other_symbol}));
    const std::uint64_t ticket = open_tagged();
    // The two positions given at the start and the new one, which stands last.
    EXPECT_EQ(sim->positions().size(), 3u);
    EXPECT_EQ(sim->positions().back()["ticket"], ticket);
    EXPECT_EQ(fillings(sim->requests()), (std::vector<int>{1, 2}));
    EXPECT_TRUE(warnings().empty());
}

TEST_P(LostAnswers, WithoutAnAnswerOrAWayToFindTheCopyNothingIsSentAgain) {
    // The bare comment cannot tell this copy from another: one attempt, and the failure says so.
    auto sim = terminal(1, Json::array({lost(false)}));
    EXPECT_THAT(failure_of([&] { open_tagged("MT5_COPIER_SLAVE"); }),
                ::testing::MatchesRegex(
                    "order_send failed: .*; outcome unknown: the order may have been executed, "
                    "and its comment names no master ticket to find it by; check the terminal"));
    EXPECT_EQ(sim->requests().size(), 1u);
    // The order was carried out, so a position exists even though the call failed. That is why the
    // message sends the user to the terminal.
    EXPECT_EQ(sim->positions().size(), 1u);

    // Positions that cannot be read after a lost answer: no second attempt either.
    fake->add_symbol(Json{{"name", "EURUSD"}, {"visible", true}, {"filling_mode", 1}}, 1.1, 1.2);
    // A second send would return ticket 5 and succeed, so the expected failure and the single
    // request show that it was not made.
    fake->order_answers = {std::nullopt, Fake::result(DONE, "", 5)};
    fake->positions.reset();
    install(fake);
    EXPECT_EQ(failure_of([&] { open_tagged(); }),
              "order_send failed: (-1, 'fake failure'); outcome unknown: positions_get failed: "
              "(-1, 'fake failure'); check the terminal");
    EXPECT_EQ(fake->requests().size(), 1u);
}

TEST_P(LostAnswers, ACloseOrPartialCloseWhoseAnswerIsLostIsJudgedByTheVolumeLeft) {
    // The volume before and after the send decides: 0.5 to 0.3 after asking for 0.2 is done, an
    // unchanged 0.5 is not done, and anything else is unknown.
    const Json position{{"ticket", 42},
                        {"symbol", "EURUSD"},
                        {"volume", 0.5},
                        {"type", 0},
                        {"price_open", 1.1},
                        {"magic", 77},
                        {"comment", "MT5_COPIER_SLAVE #9"}};
    for (const bool raise : {false, true}) {
        SCOPED_TRACE(raise ? "raise" : "no result");
        const std::size_t seen = warnings().size();
        // Executed: the part is closed once, then the rest.
        auto sim = terminal(1, Json::array({lost(raise), lost(raise)}), Json::array({position}));
        partial_close(42, 0.2, logger());
        ASSERT_EQ(sim->positions().size(), 1u);
        EXPECT_DOUBLE_EQ(sim->positions()[0]["volume"].get<double>(), 0.3);
        // Here the proof is that the position is gone, as no volume is left to compare.
        close_position(42, logger());
        EXPECT_TRUE(sim->positions().empty());
        EXPECT_EQ(sim->requests().size(), 2u);
        ASSERT_EQ(warnings().size(), seen + 2);
        EXPECT_THAT(warnings()[seen], ::testing::MatchesRegex(
                                          "WARNING \\| PARTIAL_CLOSE answer lost \\(order_send "
                                          "failed: .*\\): position 42 volume 0.5 -> 0.3, taken as "
                                          "done"));
        EXPECT_THAT(warnings()[seen + 1],
                    ::testing::MatchesRegex("WARNING \\| CLOSE answer lost \\(order_send failed: "
                                            ".*\\): position 42 is closed, taken as done"));
    }

    // Not executed: the next mode goes, and closes the part once.
    auto sim = terminal(1, Json::array({Json{{"type_filling", 1}, {"result", nullptr}}}),
                        Json::array({position}));
    partial_close(42, 0.2, logger());
    EXPECT_DOUBLE_EQ(sim->positions()[0]["volume"].get<double>(), 0.3);
    EXPECT_EQ(fillings(sim->requests()), (std::vector<int>{1, 2}));

    // A volume that changed by another amount cannot be read either way: no second attempt.
    fake->add_symbol(Json{{"name", "EURUSD"}, {"visible", true}, {"filling_mode", 1}}, 1.1, 1.2);
    fake->positions = std::vector<Json>{position};
    fake->order_answers = {std::nullopt};
    // The hook changes the position while order_send runs, so the adapter reads 0.5 before the
    // send and 0.4 after it. That is 0.1 less where 0.2 was asked, which fits neither outcome.
    fake->on_call = [this, position](const std::string& call) {
        if (call != "order_send") return;
        Json rest = position;
        rest["volume"] = 0.4;
        fake->positions = std::vector<Json>{rest};
    };
    install(fake);
    EXPECT_EQ(failure_of([&] { partial_close(42, 0.2); }),
              "order_send failed: (-1, 'fake failure'); outcome unknown: position 42 volume 0.5 "
              "-> 0.4; check the terminal");
    // A retry could close a further part, so an unclear volume ends the operation after one send.
    EXPECT_EQ(fake->requests().size(), 1u);
}

// TEST_P only defines a pattern; this line creates the runnable tests, one for each backend, with
// "Direct" or "Python" at the end of the name.
INSTANTIATE_TEST_SUITE_P(Backends, LostAnswers, ::testing::Values(Backend::direct, Backend::python),
                         backend_name);

INSTANTIATE_TEST_SUITE_P(Backends, Orders, ::testing::Values(Backend::direct, Backend::python),
                         backend_name);

}  // namespace
}  // namespace copier::mt5

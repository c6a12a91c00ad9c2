// What a copy's history learns from the terminal: an opening's request and fill prices and the
// symbol's point, and a close's profit from the deal history (history_deals_get with the
// position), on the simulator directly and relayed through the Python bridge and the stand-in
// package.

#include <gtest/gtest.h>

#include "adapter_fixture.h"
#include "mt5/sim_terminal.h"

namespace copier::mt5 {
namespace {

class DealHistory : public BackendAdapterTest {
  protected:
    void SetUp() override {
        BackendAdapterTest::SetUp();
        Json config = SimTerminal::default_config();
        for (Json& s : config["symbols"]) {
            if (s["name"] == "EURUSD") s["fill_shift"] = 0.0002;  // fills 20 points higher
        }
        sim = std::make_shared<SimTerminal>(config);
        install(sim);
        ASSERT_TRUE(connect(logger()));
    }
    std::shared_ptr<SimTerminal> sim;
};

TEST_P(DealHistory, AnOpeningReportsItsPricesAndAClosingItsProfit) {
    OpenFill buy_fill;
    const auto buy = open_market("EURUSD", "BUY", 0.1, 0, 0, 77, "", "", logger(),
                                 "MT5_COPIER_SLAVE", &buy_fill);
    EXPECT_DOUBLE_EQ(*buy_fill.request_price, 1.08520);  // the ask
    EXPECT_DOUBLE_EQ(*buy_fill.fill_price, 1.08540);
    EXPECT_DOUBLE_EQ(*buy_fill.point, 0.00001);  // from the symbol's digits
    EXPECT_FALSE(closing_profit(buy));           // open: no closing deal yet

    close_position(buy, logger());
    EXPECT_DOUBLE_EQ(*closing_profit(buy), -2.0);  // (1.08520 - 1.08540) * 0.1 * 100000

    const auto sell = open_market("EURUSD", "SELL", 0.2, 0, 0, 77, "", "", logger());
    partial_close(sell, 0.05, logger());
    EXPECT_DOUBLE_EQ(*closing_profit(sell), -1.0);  // the part closed last
    close_position(sell, logger());
    EXPECT_DOUBLE_EQ(*closing_profit(sell), -3.0);

    EXPECT_FALSE(closing_profit(424242));  // no such position
}

// Gold's lot is 100 ounces, not a currency pair's 100,000: the profit follows the symbol's tick
// value. The answer tells the volume filled, and the opening why it sent another than asked.
TEST_P(DealHistory, GoldBooksItsOwnContractAndTheFillTellsItsVolume) {
    OpenFill fill;
    const auto gold =
        open_market("XAUUSD", "BUY", 0.123, 0, 0, 77, "", "", logger(), "MT5_COPIER_SLAVE", &fill);
    EXPECT_DOUBLE_EQ(*fill.sent_volume, 0.12);
    EXPECT_EQ(fill.volume_reason, "volume_step");
    EXPECT_DOUBLE_EQ(*fill.filled_volume, 0.12);
    close_position(gold, logger());
    EXPECT_DOUBLE_EQ(*closing_profit(gold), -4.2);  // (2350.10 - 2350.45) * 0.12 * 100
}

TEST_P(DealHistory, ATerminalThatCannotBeAskedGivesNoProfit) {
    const auto buy = open_market("EURUSD", "BUY", 0.1, 0, 0, 77, "", "", logger());
    close_position(buy, logger());
    sim->shutdown();
    EXPECT_FALSE(closing_profit(buy));
}

INSTANTIATE_TEST_SUITE_P(Backends, DealHistory, ::testing::Values(Backend::direct, Backend::python),
                         backend_name);

}  // namespace
}  // namespace copier::mt5

#include "mt5/volume_rules.h"

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "adapter_fixture.h"
#include "core/json.h"

namespace copier::mt5 {
namespace {

constexpr double NONE = 0.0;  // a limit left out of the record

Json limits(double min, double max, double step) {
    Json record = Json::object();
    if (min != NONE) record["volume_min"] = min;
    if (max != NONE) record["volume_max"] = max;
    if (step != NONE) record["volume_step"] = step;
    return record;
}

struct VolumeCase {
    double min, max, step, volume, expected;
};

void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << "min=" << c.min << " max=" << c.max << " step=" << c.step << " volume=" << c.volume;
}

class NormalizeVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(NormalizeVolume, FitsTheVolumeToTheSymbolLimits) {
    const auto& c = GetParam();
    const Json record = limits(c.min, c.max, c.step);
    // Exact comparison: the result must be the very double that rounding gives.
    EXPECT_EQ(normalize_volume_for(&record, c.volume), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, NormalizeVolume,
    ::testing::Values(
        VolumeCase{0.01, 100, 0.01, 0.123, 0.12},
        // (0.3 - 0.01) / 0.01 is 28.999999999999996: the 1e-12 keeps it on step 29.
        VolumeCase{0.01, 100, 0.01, 0.3, 0.3}, VolumeCase{0.1, 50, 0.1, 0.05, 0.1},
        VolumeCase{0.1, 50, 0.1, 75, 50},
        // Half-even rounding on the exact double: 0.15000000000000002 goes up, 0.25 is a tie.
        VolumeCase{0.05, NONE, 0.05, 0.15, 0.2}, VolumeCase{0.05, NONE, 0.05, 0.25, 0.2},
        VolumeCase{0.05, NONE, 0.05, 0.37, 0.4}, VolumeCase{1, NONE, 1, 2.5, 2},
        VolumeCase{0.01, NONE, NONE, 0.123, 0.123}, VolumeCase{0.01, NONE, NONE, 0.001, 0.01}));

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, NormalizeVolume,
    ::testing::Values(VolumeCase{0.01, 100, 0.01, 0, 0.01}, VolumeCase{0.01, 100, 0.01, -3, 0.01},
                      VolumeCase{0.01, 100, 0.01, 150, 100},
                      VolumeCase{0.01, 100, 0.01, 1e300, 100},
                      // No limits at all: unchanged, whatever the volume.
                      VolumeCase{NONE, NONE, NONE, 0.123456, 0.123456},
                      VolumeCase{NONE, NONE, NONE, -2, -2},
                      // A maximum below the minimum wins.
                      VolumeCase{1, 0.5, 0.1, 3, 0.5},
                      // Stepping without a minimum starts the grid at 0; a step of 0.5
                      // rounds at 0 places, and 1.5 is a tie that goes to 2.
                      VolumeCase{NONE, NONE, 0.5, 1.7, 2},
                      // A step finer than 1e-8 still rounds to 8 places.
                      VolumeCase{NONE, NONE, 1e-10, 0.123456789123, 0.12345679},
                      // Huge volume without a maximum: no integer overflow, no crash.
                      VolumeCase{0.01, NONE, 0.01, 1e300, 1e300}));

// Rounding at the step's order of magnitude would leave these off the grid, outside the limits
// or at nothing (0.5 at 0 places is 0); they keep the places the step needs instead.
INSTANTIATE_TEST_SUITE_P(CoarseRoundingKeptOnTheGrid, NormalizeVolume,
                         ::testing::Values(VolumeCase{0.5, NONE, 0.5, 0.5, 0.5},
                                           VolumeCase{NONE, NONE, 0.5, 0.7, 0.5},
                                           VolumeCase{0.25, 0.75, 0.25, 0.25, 0.25},
                                           VolumeCase{0.25, 0.75, 0.25, 0.75, 0.75},
                                           VolumeCase{0.25, 0.75, 0.25, 0.6, 0.5},
                                           VolumeCase{0.25, NONE, 0.25, 1.3, 1.25}));

TEST(NormalizeVolumeRecord, UnreadableOrMissingLimitsLeaveTheVolumeUnchanged) {
    EXPECT_EQ(normalize_volume_for(nullptr, 0.123), 0.123);
    const Json zeros{{"volume_min", 0}, {"volume_max", 0.0}, {"volume_step", 0}};
    EXPECT_EQ(normalize_volume_for(&zeros, 0.123), 0.123);
    const Json text_step{{"volume_min", 0.01}, {"volume_step", "0.01"}};
    EXPECT_EQ(normalize_volume_for(&text_step, 0.001), 0.001);
    const Json bool_min{{"volume_min", true}};
    EXPECT_EQ(normalize_volume_for(&bool_min, 0.001), 0.001);
    const Json not_a_record = Json::array({0.01, 100, 0.01});
    EXPECT_EQ(normalize_volume_for(&not_a_record, 0.123), 0.123);
    // A null limit counts as left out.
    const Json null_max{{"volume_min", 0.01}, {"volume_max", nullptr}, {"volume_step", 0.01}};
    EXPECT_EQ(normalize_volume_for(&null_max, 0.123), 0.12);
    // Non-finite limits are no limits.
    const Json nan_step{{"volume_min", 0.01}, {"volume_step", std::nan("")}};
    EXPECT_EQ(normalize_volume_for(&nan_step, 0.123), 0.123);
}

TEST(NormalizeVolumeRecord, NonFiniteVolumesComeBackUnstepped) {
    const Json record = limits(0.01, NONE, 0.01);
    EXPECT_TRUE(std::isnan(normalize_volume_for(&record, std::nan(""))));
    EXPECT_EQ(normalize_volume_for(&record, std::numeric_limits<double>::infinity()),
              std::numeric_limits<double>::infinity());
    const Json capped = limits(0.01, 100, 0.01);
    EXPECT_EQ(normalize_volume_for(&capped, std::numeric_limits<double>::infinity()), 100);
}

// A closing part goes down to the step, never up; a remainder under the minimum takes the whole
// position with it.
TEST(ClosingPart, StepsDownAndClosesWholeUnderTheMinimum) {
    struct Case {
        double min, step, held, wanted, part;
    } cases[] = {
        {0.01, 0.01, 0.5, 0.125, 0.12},  {0.01, 0.01, 1.0, 0.2, 0.2},
        {0.01, 0.01, 0.3, 0.1, 0.1},      // 0.09999... is a hair under one step count
        {0.2, 0.1, 0.5, 0.4, 0.5},        // 0.1 would remain, under 0.2
        {0.2, 0.1, 0.5, 0.3, 0.3},        // 0.2 remains: allowed
        {0.01, 0.01, 0.01, 0.003, 0.0},   // steps to nothing
        {0.01, 0.01, 0.5, 0.7, 0.5},      // more than held: the whole
        {NONE, NONE, 0.5, 0.123, 0.123},  // no limits: as it is
        {0.01, 0.01, 0.5, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const Json record = limits(c.min, NONE, c.step);
        EXPECT_DOUBLE_EQ(closing_part_for(&record, c.held, c.wanted), c.part)
            << "held=" << c.held << " wanted=" << c.wanted;
    }
    EXPECT_DOUBLE_EQ(closing_part_for(nullptr, 0.5, 0.25), 0.25);
}

TEST(VolumeChangeReason, NamesTheLimitThatChangedTheVolume) {
    const Json record = limits(0.01, 50, 0.01);
    EXPECT_EQ(volume_change_reason(&record, 0.02, 0.02), "");
    EXPECT_EQ(volume_change_reason(&record, 0.001, 0.01), "volume_min");
    EXPECT_EQ(volume_change_reason(&record, 75, 50), "volume_max");
    EXPECT_EQ(volume_change_reason(&record, 0.025, 0.02), "volume_step");
    EXPECT_EQ(volume_change_reason(nullptr, 0.025, 0.02), "volume_step");
}

TEST(VolumeDecimalPlaces, FollowTheStepsOrderOfMagnitude) {
    const std::pair<double, int> cases[] = {{0.01, 2},  {0.1, 1}, {0.05, 1}, {0.25, 1}, {0.5, 0},
                                            {1e-10, 8}, {1, 0},   {5, 0},    {0.001, 3}};
    for (const auto& [step, places] : cases) {
        EXPECT_EQ(volume_decimal_places(step), places) << "step=" << step;
    }
}

TEST(RoundHalfEven, RoundsTheExactBinaryValue) {
    EXPECT_EQ(round_half_even(0.25, 1), 0.2);
    EXPECT_EQ(round_half_even(0.75, 1), 0.8);
    EXPECT_EQ(round_half_even(0.125, 2), 0.12);
    EXPECT_EQ(round_half_even(2.5, 0), 2.0);
    EXPECT_EQ(round_half_even(3.5, 0), 4.0);
    // 0.35 is stored a little below 0.35, so it is no tie.
    EXPECT_EQ(round_half_even(0.35, 1), 0.3);
    EXPECT_EQ(round_half_even(0.15000000000000002, 1), 0.2);
}

struct FillingCase {
    std::optional<Json> record;
    std::vector<int> expected;
};

TEST(FillingModes, SymbolValueFirstThenTheDefinedConstants) {
    const LibraryConstants standard;  // FOK 0, IOC 1, RETURN 2
    const FillingCase cases[] = {
        {std::nullopt, {2, 1, 0}},
        {Json::object(), {2, 1, 0}},
        {Json{{"filling_mode", 1}}, {1, 2, 0}},
        {Json{{"filling_mode", 2}}, {2, 1, 0}},
        {Json{{"filling_mode", 0}}, {0, 2, 1}},
        {Json{{"filling_mode", 1.0}}, {1, 2, 0}},
        {Json{{"filling_mode", 3}}, {2, 1, 0}},
        {Json{{"filling_mode", -1}}, {2, 1, 0}},
        {Json{{"filling_mode", "1"}}, {2, 1, 0}},
        {Json{{"filling_mode", nullptr}}, {2, 1, 0}},
    };
    for (const auto& c : cases) {
        const Json* record = c.record ? &*c.record : nullptr;
        EXPECT_EQ(filling_modes_for(record, standard), c.expected)
            << (c.record ? json::text_form(*c.record) : "no record");
    }
}

TEST(FillingModes, ConstantsTheLibraryLacksAreLeftOut) {
    LibraryConstants none;
    none.ORDER_FILLING_FOK.reset();
    none.ORDER_FILLING_IOC.reset();
    none.ORDER_FILLING_RETURN.reset();
    EXPECT_TRUE(filling_modes_for(nullptr, none).empty());
    const Json symbol{{"filling_mode", 1}};
    EXPECT_EQ(filling_modes_for(&symbol, none), std::vector<int>{1});

    LibraryConstants ioc_only = none;
    ioc_only.ORDER_FILLING_IOC = 1;
    const Json out_of_range{{"filling_mode", 3}};
    EXPECT_EQ(filling_modes_for(&out_of_range, ioc_only), std::vector<int>{1});
}

TEST(SymbolFix, JoinsPrefixSymbolSuffixAsTheyAre) {
    EXPECT_EQ(symbol_fix("EURUSD"), "EURUSD");
    EXPECT_EQ(symbol_fix("EURUSD", "", ""), "EURUSD");
    EXPECT_EQ(symbol_fix(" eurusd ", "a.", ".m"), "a. eurusd .m");
    EXPECT_EQ(symbol_fix("", "x", ""), "x");
}

// The same rules through the adapter read the record afresh from the terminal each time.
class VolumeRulesThroughAdapter : public AdapterTest {};

TEST_F(VolumeRulesThroughAdapter, ReadTheSymbolRecordEachTime) {
    fake->add_symbol(Json{{"name", "EURUSD"},
                          {"volume_min", 0.01},
                          {"volume_max", 100},
                          {"volume_step", 0.01},
                          {"filling_mode", 1}});
    EXPECT_EQ(normalize_volume("EURUSD", 0.3), 0.3);
    EXPECT_EQ(best_filling_modes("EURUSD"), (std::vector<int>{1, 2, 0}));
    fake->symbol_records["EURUSD"]["volume_step"] = 0.1;
    EXPECT_EQ(normalize_volume("EURUSD", 0.37), 0.3);
    EXPECT_EQ(fake->count("symbol_info(EURUSD)"), 3u);

    // Unknown symbol: no record, so the volume stays and the modes are the constants.
    EXPECT_EQ(normalize_volume("NOPE", 0.123), 0.123);
    EXPECT_EQ(best_filling_modes("NOPE"), (std::vector<int>{2, 1, 0}));
}

}  // namespace
}  // namespace copier::mt5

// The settings' entries read once into typed values: each entry that cannot be used gets its
// problem (code, field, a text the window translates), the presses that need it are refused,
// and the values the engine uses never come from a text that failed.

#include "engine/settings_checks.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace copier::engine {
namespace {

TEST(SettingChecks, EachEntryIsCheckedWithACodeAndATemplate) {
    struct Case {
        SettingField field;
        const char* text;
        const char* code;  // "" when valid
    };
    const Case cases[] = {
        {SettingField::Multiplier, "1.5", ""},
        {SettingField::Multiplier, " 2 ", ""},
        {SettingField::Multiplier, ".5", ""},
        {SettingField::Multiplier, "100", ""},
        {SettingField::Multiplier, "", "empty"},
        {SettingField::Multiplier, "abc", "not_a_number"},
        {SettingField::Multiplier, "1,5", "comma"},
        {SettingField::Multiplier, "1e9", "not_a_number"},
        {SettingField::Multiplier, "-1", "not_a_number"},
        {SettingField::Multiplier, "1.2.3", "not_a_number"},
        {SettingField::Multiplier, "0", "out_of_range"},
        {SettingField::Multiplier, "101", "out_of_range"},
        {SettingField::FixedLot, "0.01", ""},
        {SettingField::FixedLot, "", "empty"},
        {SettingField::FixedLot, "100.5", "out_of_range"},
        {SettingField::Magic, "123456", ""},
        {SettingField::Magic, "1", ""},
        {SettingField::Magic, "2147483647", ""},
        {SettingField::Magic, "0", "magic_below_one"},
        {SettingField::Magic, "-5", "magic_below_one"},
        {SettingField::Magic, "2147483648", "out_of_range"},
        {SettingField::Magic, "12345678901234567890", "not_a_number"},
        {SettingField::Magic, "lucky", "not_a_number"},
        {SettingField::HubPort, "5005", ""},
        {SettingField::HubPort, " 1 ", ""},
        {SettingField::HubPort, "65535", ""},
        {SettingField::HubPort, "70000", "out_of_range"},
        {SettingField::HubPort, "0", "out_of_range"},
        {SettingField::HubPort, "", "not_a_number"},
        {SettingField::HubPort, "50a", "not_a_number"},
        {SettingField::ExpectedLogin, "", ""},
        {SettingField::ExpectedLogin, " 12345 ", ""},
        {SettingField::ExpectedLogin, "12a", "not_a_number"},
        {SettingField::ExpectedLogin, "0", "out_of_range"},
        {SettingField::HubHost, "hub.example", ""},
        {SettingField::HubHost, " hub.example ", ""},
        {SettingField::HubHost, "::1", ""},  // IPv6: several colons, not a port
        {SettingField::HubHost, "  ", "empty"},
        {SettingField::HubHost, "1.2.3.4:5005", "port_in_host"},
        {SettingField::HubHost, "hub example", "blank_in_host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(setting_key(c.field)) + " \"" + c.text + "\"");
        const std::optional<SettingProblem> problem = check_setting(c.field, c.text);
        EXPECT_EQ(problem ? problem->code : std::string(), c.code);
        if (problem) {
            EXPECT_EQ(problem->field, c.field);
        }
    }
    // The template travels with its values, so that the window can translate it.
    const SettingProblem range = *check_setting(SettingField::Multiplier, "500");
    EXPECT_EQ(range.text.source, "Must be above 0 and at most %1.");
    EXPECT_EQ(range.line(), "multiplier: Must be above 0 and at most 100.");
    const SettingProblem split = *check_setting(SettingField::HubHost, "127.0.0.1:5005");
    EXPECT_EQ(split.text.args, (std::vector<std::string>{"127.0.0.1:5005", "127.0.0.1", "5005"}));
    EXPECT_EQ(fill_text("%2-%1-%3", {"a", "b"}), "b-a-%3");
    EXPECT_EQ(check_setting(SettingField::Magic, "0")->text.text(), COPY_MAGIC_REFUSED);

    // Valid and above the risky limit: the window asks before the value is used.
    EXPECT_EQ(risky_value(SettingField::Multiplier, "20"), 20.0);
    EXPECT_FALSE(risky_value(SettingField::Multiplier, "10"));
    EXPECT_FALSE(risky_value(SettingField::Multiplier, "200"));  // not valid at all
    EXPECT_EQ(risky_value(SettingField::FixedLot, " 12.5 "), 12.5);
    EXPECT_FALSE(risky_value(SettingField::Magic, "20"));
}

TEST(SettingChecks, ValuesAreReadOnceAndAFieldThatFailedIsNeverUsed) {
    Settings s = Settings::defaults();
    s.multiplier = " 2.5 ";
    s.magic = "777002";
    s.hub_host = " 10.0.0.1 ";
    s.hub_port = "6001";
    s.expected_login = "12a";
    s.fixed_lot = "500";
    SettingValues values = SettingValues::read(s);
    EXPECT_DOUBLE_EQ(values.multiplier(), 2.5);
    EXPECT_EQ(values.magic(), 777002);
    EXPECT_EQ(values.hub_host(), "10.0.0.1");
    EXPECT_EQ(values.hub_port(), 6001);
    try {
        (void)values.expected_login();
        ADD_FAILURE() << "expected a ValueError";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "expected_login: Type the account number (digits only) or leave it empty.");
    }
    EXPECT_THROW((void)values.fixed_lot(), ValueError);

    // Which press needs which field: the fixed lot only while it is enabled, the login not for
    // the hub.
    auto fields = [](const std::vector<SettingProblem>& problems) {
        std::vector<SettingField> out;
        for (const SettingProblem& p : problems) out.push_back(p.field);
        return out;
    };
    using F = std::vector<SettingField>;
    EXPECT_EQ(fields(values.problems_for(SettingsUse::ConnectMt5)), F{SettingField::ExpectedLogin});
    EXPECT_EQ(fields(values.problems_for(SettingsUse::ConnectHub)), F{});
    EXPECT_EQ(fields(values.problems_for(SettingsUse::Headless)), F{SettingField::ExpectedLogin});
    s.fixed_lot_enabled = true;
    s.magic = "0";
    values = SettingValues::read(s);
    EXPECT_EQ(fields(values.problems_for(SettingsUse::ConnectMt5)),
              (F{SettingField::Magic, SettingField::ExpectedLogin}));
    EXPECT_EQ(fields(values.problems_for(SettingsUse::ConnectHub)),
              (F{SettingField::FixedLot, SettingField::Magic}));

    // The defaults are all valid.
    EXPECT_TRUE(SettingValues::read(Settings::defaults()).problems().empty());
}

}  // namespace
}  // namespace copier::engine

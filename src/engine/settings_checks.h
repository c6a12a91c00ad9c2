#pragma once
// The checks of the settings' entries and their typed values. The entries travel as the texts
// the window's fields (or settings.json) hold; they are read here, once, into numbers, and each
// entry that cannot be used gets a problem: a code, the field, and a text the window translates
// (context "Notice", see user_text.h) and the headless runner prints. The window marks fields
// with these problems, the engine refuses a press that needs a field holding one, and the
// headless runner does not start with any: there is no other copy of these ranges.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/settings.h"
#include "engine/user_text.h"

namespace copier::engine {

// The checked entries.
enum class SettingField { Multiplier, FixedLot, Magic, HubPort, ExpectedLogin, HubHost };

// The field's key in settings.json ("multiplier", "expected_login", ...): how logs name it.
std::string_view setting_key(SettingField field);

inline constexpr double MULTIPLIER_MAX = 100.0;
inline constexpr double FIXED_LOT_MAX = 100.0;
// Above these a value is used only once the trader confirmed it (the window asks).
// The volume maxima are whole numbers: the range's text shows them so.
inline constexpr double MULTIPLIER_RISKY_ABOVE = 10.0;
inline constexpr double FIXED_LOT_RISKY_ABOVE = 10.0;
inline constexpr std::int64_t MAGIC_MAX = 2147483647;
inline constexpr std::int64_t LOGIN_MAX = 999999999999999999;

struct SettingProblem {
    SettingField field = SettingField::Multiplier;
    // empty, comma, not_a_number, out_of_range, magic_below_one, port_in_host, blank_in_host
    std::string code;
    UserText text;

    // "{key}: {text}", for log lines and standard error.
    std::string line() const;
    bool operator==(const SettingProblem&) const = default;
};

// Why `text` is not a usable value of `field`, or nothing. Blanks around the text are allowed.
std::optional<SettingProblem> check_setting(SettingField field, std::string_view text);

// The number a multiplier or fixed-lot text holds when it is valid and above its risky limit.
std::optional<double> risky_value(SettingField field, std::string_view text);

// What needs which fields: Connect MT5 the magic and the expected login; Connect HUB (copying)
// the hub's address, the magic and the volume fields; the headless runner all of them. The
// fixed lot counts only while it is enabled.
enum class SettingsUse { ConnectMt5, ConnectHub, Headless };

// The settings as typed values, read once from the texts.
class SettingValues {
  public:
    SettingValues() = default;
    static SettingValues read(const Settings& settings);

    // Each value, or copier::ValueError with the problem's line when the field holds none.
    double multiplier() const;
    double fixed_lot() const;
    std::int64_t magic() const;
    int hub_port() const;
    // Without the blanks around it.
    const std::string& hub_host() const;
    // The digits of the expected login; "" when no login is expected.
    const std::string& expected_login() const;

    const std::vector<SettingProblem>& problems() const { return problems_; }
    // The problems of the fields `use` needs, in field order.
    std::vector<SettingProblem> problems_for(SettingsUse use) const;

  private:
    const SettingProblem* problem(SettingField field) const;
    [[noreturn]] void refuse(SettingField field) const;

    bool fixed_lot_enabled_ = false;
    double multiplier_ = 0.0;
    double fixed_lot_ = 0.0;
    std::int64_t magic_ = 0;
    int hub_port_ = 0;
    std::string hub_host_;
    std::string expected_login_;
    std::vector<SettingProblem> problems_;
};

}  // namespace copier::engine

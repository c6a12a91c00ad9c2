/*
 * Turns the settings' texts into typed values and explains each entry that cannot be used.
 * check_setting trims an entry and picks the rule for its field; the rules share two strict
 * parsers, one for decimal volumes and one for whole numbers. SettingValues::read runs that check
 * over the fields and keeps either a problem or a value for each. From then on the getters throw
 * for a field with a problem, and problems_for narrows the list to what the caller is about to do.
 */
#include "engine/settings_checks.h"

#include <charconv>

#include "core/errors.h"
#include "core/utils.h"
#include "engine/text_values.h"

namespace copier::engine {

namespace {

// An empty text does not count as digits, so a caller that allows an empty part has to test for it
// first, as plain_number does on both sides of the point.
bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A plain decimal number: digits with at most one point ("1.5", "2", "2.", ".5"); no sign, no
// exponent.
std::optional<double> plain_number(std::string_view text) {
    // Without a point, substr(0, npos) takes the whole text. A second point lands in the fraction,
    // so "1.2.3" splits into "1" and "2.3" and fails the digits test.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (!whole.empty() && !all_digits(whole)) return std::nullopt;
    if (!fraction.empty() && !all_digits(fraction)) return std::nullopt;
    // A lone "." gets past both tests above because its two parts are empty.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    double value = 0.0;
    // from_chars ignores the locale, so the decimal sign stays a point on every system. Alone it
    // would also take "-1", "1e5" or "inf"; the digit tests above keep those out.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Digits only, at most 18 of them.
std::optional<std::int64_t> digits_number(std::string_view text) {
    // Eighteen digits reach at most 999999999999999999, which fits in 64 bits, so the parse cannot
    // overflow. Leading zeros are accepted but count towards the 18: "007" gives 7.
    if (text.size() > 18 || !all_digits(text)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

SettingProblem problem(SettingField field, std::string code, const char* source,
                       std::vector<std::string> args = {}) {
    return SettingProblem{field, std::move(code), UserText{source, std::move(args)}};
}

std::optional<SettingProblem> volume_problem(SettingField field, std::string_view text,
                                             double max) {
    if (text.empty()) return problem(field, "empty", QT_TRANSLATE_NOOP("Notice", "Type a number."));
    // Tested before the parse, because plain_number would refuse "1,5" as well, but the user would
    // then get only the general message.
    if (text.find(',') != std::string_view::npos)
        return problem(field, "comma",
                       QT_TRANSLATE_NOOP("Notice", "Use a point for decimals, not a comma."));
    const std::optional<double> value = plain_number(text);
    if (!value)
        return problem(
            field, "not_a_number",
            QT_TRANSLATE_NOOP("Notice",
                              "Type a plain number such as 1.5 (no signs, letters or exponents)."));
    // Zero is refused and the maximum itself is accepted: with a max of 100, "0" and "100.5" fail
    // while "100" passes.
    if (*value <= 0.0 || *value > max)
        return problem(field, "out_of_range",
                       QT_TRANSLATE_NOOP("Notice", "Must be above 0 and at most %1."),
                       {std::to_string(static_cast<long long>(max))});
    return std::nullopt;
}

std::optional<SettingProblem> magic_problem(std::string_view text) {
    // A negative number is told as one below 1, not as a text that is no number.
    const bool negative = text.size() > 1 && text.front() == '-' && all_digits(text.substr(1));
    // A negative entry stands in as 0, so "-5" meets the same lower limit as "0" and gets the same
    // message.
    const std::optional<std::int64_t> value = negative ? 0 : digits_number(text);
    if (value && *value < MIN_COPY_MAGIC)
        return problem(SettingField::Magic, "magic_below_one", COPY_MAGIC_REFUSED);
    if (value && *value <= MAGIC_MAX) return std::nullopt;
    // Reached with a value above the maximum or with no value, and that difference picks the code:
    // "2147483648" is out_of_range, "12a" is not_a_number.
    return problem(
        SettingField::Magic, value ? "out_of_range" : "not_a_number",
        QT_TRANSLATE_NOOP("Notice",
                          "Type a whole number from %1 to %2 (manual trades carry magic 0)."),
        {std::to_string(MIN_COPY_MAGIC), std::to_string(MAGIC_MAX)});
}

std::optional<SettingProblem> host_problem(std::string_view host) {
    if (host.empty())
        return problem(SettingField::HubHost, "empty",
                       QT_TRANSLATE_NOOP("Notice", "Type the HUB host (an IP address or a name)."));
    // One colon is a port typed into the host (an IPv6 address has several).
    const std::size_t colon = host.find(':');
    // "hub:9000" is refused and its text offers "hub" and "9000" as the two entries. A second
    // colon anywhere lets the host through this test.
    if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
        return problem(SettingField::HubHost, "port_in_host",
                       QT_TRANSLATE_NOOP("Notice",
                                         "The host \"%1\" includes a port. Type the host in Host "
                                         "and the port in Port (for example %2 and %3)."),
                       {std::string(host), std::string(host.substr(0, colon)),
                        std::string(host.substr(colon + 1))});
    }
    if (host.find_first_of(" \t") != std::string_view::npos)
        return problem(SettingField::HubHost, "blank_in_host",
                       QT_TRANSLATE_NOOP("Notice", "A host has no blanks inside."));
    return std::nullopt;
}

// The order in which read checks the fields, and so the order of its problems. A new field has to
// be added here too, or read neither checks nor stores it and its getter returns the default.
constexpr SettingField ALL_FIELDS[] = {SettingField::Multiplier,    SettingField::FixedLot,
                                       SettingField::Magic,         SettingField::HubPort,
                                       SettingField::ExpectedLogin, SettingField::HubHost};

}  // namespace

std::string_view setting_key(SettingField field) {
    switch (field) {
        case SettingField::Multiplier:
            return "multiplier";
        case SettingField::FixedLot:
            return "fixed_lot";
        case SettingField::Magic:
            return "magic";
        case SettingField::HubPort:
            return "hub_port";
        case SettingField::ExpectedLogin:
            return "expected_login";
        case SettingField::HubHost:
            return "hub_host";
    }
    // Only a value outside the enumerators gets here. The switch has no default, so a compiler can
    // warn when a new field lacks a case.
    return "?";
}

std::string SettingProblem::line() const {
    return std::string(setting_key(field)) + ": " + text.text();
}

// No result means that the entry is usable. The rules below get the trimmed text, so read must
// trim in the same way before it parses.
std::optional<SettingProblem> check_setting(SettingField field, std::string_view entry) {
    const std::string_view text = utils::trim(entry);
    switch (field) {
        case SettingField::Multiplier:
            return volume_problem(field, text, MULTIPLIER_MAX);
        case SettingField::FixedLot:
            return volume_problem(field, text, FIXED_LOT_MAX);
        case SettingField::Magic:
            return magic_problem(text);
        case SettingField::HubPort: {
            const std::optional<std::int64_t> port = digits_number(text);
            // "0" and "65536" are out_of_range; an empty port or "80a" has no value and is
            // not_a_number.
            if (port && *port >= 1 && *port <= 65535) return std::nullopt;
            return problem(field, port ? "out_of_range" : "not_a_number",
                           QT_TRANSLATE_NOOP("Notice", "Type a whole number from 1 to 65535."));
        }
        case SettingField::ExpectedLogin: {
            // Unlike the other fields, an empty login is valid: it means that no particular
            // account is expected.
            if (text.empty()) return std::nullopt;
            const std::optional<std::int64_t> login = digits_number(text);
            // LOGIN_MAX is also the largest number digits_number can return, so in practice only
            // zero is out_of_range; a text of 19 digits is already not_a_number.
            if (login && *login >= 1 && *login <= LOGIN_MAX) return std::nullopt;
            return problem(
                field, login ? "out_of_range" : "not_a_number",
                QT_TRANSLATE_NOOP("Notice",
                                  "Type the account number (digits only) or leave it empty."));
        }
        case SettingField::HubHost:
            return host_problem(text);
    }
    return std::nullopt;
}

std::optional<double> risky_value(SettingField field, std::string_view entry) {
    // The negative limit marks a field that has no risky range; the next test then returns nothing
    // for it.
    const double above = field == SettingField::Multiplier ? MULTIPLIER_RISKY_ABOVE
                         : field == SettingField::FixedLot ? FIXED_LOT_RISKY_ABOVE
                                                           : -1.0;
    // An entry with a problem is refused, not risky: a multiplier of "200" gives nothing here,
    // "50" gives 50, and "10" gives nothing because the limit itself is not above it.
    if (above < 0 || check_setting(field, entry)) return std::nullopt;
    const std::optional<double> value = plain_number(utils::trim(entry));
    if (value && *value > above) return value;
    return std::nullopt;
}

SettingValues SettingValues::read(const Settings& s) {
    SettingValues v;
    v.fixed_lot_enabled_ = s.fixed_lot_enabled;
    // Returns references into the settings, not copies, so the views taken from them below stay
    // valid while read runs.
    auto text_of = [&s](SettingField field) -> const std::string& {
        switch (field) {
            case SettingField::Multiplier:
                return s.multiplier;
            case SettingField::FixedLot:
                return s.fixed_lot;
            case SettingField::Magic:
                return s.magic;
            case SettingField::HubPort:
                return s.hub_port;
            case SettingField::ExpectedLogin:
                return s.expected_login;
            case SettingField::HubHost:
                break;
        }
        return s.hub_host;
    };
    for (SettingField field : ALL_FIELDS) {
        // A field with a problem skips the parse and keeps its default member, which the getter
        // hides by throwing.
        if (std::optional<SettingProblem> p = check_setting(field, text_of(field))) {
            v.problems_.push_back(std::move(*p));
            continue;
        }
        const std::string_view text = utils::trim(text_of(field));
        switch (field) {
            case SettingField::Multiplier:
                // Dereferenced without a test because check_setting has just accepted the same
                // text through the same parser. If a rule changes its parser, the matching case
                // here must change with it.
                v.multiplier_ = *plain_number(text);
                break;
            case SettingField::FixedLot:
                v.fixed_lot_ = *plain_number(text);
                break;
            case SettingField::Magic:
                v.magic_ = *digits_number(text);
                break;
            case SettingField::HubPort:
                // The check has limited the port to 65535, so the cast to int loses nothing.
                v.hub_port_ = static_cast<int>(*digits_number(text));
                break;
            case SettingField::ExpectedLogin:
                // Kept as text, so leading zeros survive: "007" stays "007".
                v.expected_login_ = std::string(text);
                break;
            case SettingField::HubHost:
                v.hub_host_ = std::string(text);
                break;
        }
    }
    return v;
}

// The pointer leads into problems_ and is valid only while this object is unchanged. read adds at
// most one problem per field, so the first match is the only one.
const SettingProblem* SettingValues::problem(SettingField field) const {
    for (const SettingProblem& p : problems_) {
        if (p.field == field) return &p;
    }
    return nullptr;
}

// The getters call this after finding a problem; the "no value" text covers a call for a field
// without one.
void SettingValues::refuse(SettingField field) const {
    const SettingProblem* p = problem(field);
    throw ValueError(p ? p->line() : std::string(setting_key(field)) + ": no value");
}

// The throw depends on a recorded problem. A default-constructed object has none, so this returns
// 0 there, and the other getters likewise return their defaults.
double SettingValues::multiplier() const {
    if (problem(SettingField::Multiplier)) refuse(SettingField::Multiplier);
    return multiplier_;
}

// Throws for a bad entry even while the fixed lot is disabled, although problems_for leaves that
// problem out; ask for it only when it is enabled.
double SettingValues::fixed_lot() const {
    if (problem(SettingField::FixedLot)) refuse(SettingField::FixedLot);
    return fixed_lot_;
}

std::int64_t SettingValues::magic() const {
    if (problem(SettingField::Magic)) refuse(SettingField::Magic);
    return magic_;
}

int SettingValues::hub_port() const {
    if (problem(SettingField::HubPort)) refuse(SettingField::HubPort);
    return hub_port_;
}

const std::string& SettingValues::hub_host() const {
    if (problem(SettingField::HubHost)) refuse(SettingField::HubHost);
    return hub_host_;
}

const std::string& SettingValues::expected_login() const {
    if (problem(SettingField::ExpectedLogin)) refuse(SettingField::ExpectedLogin);
    return expected_login_;
}

// With a bad port and a bad login, ConnectMt5 reports the login, ConnectHub the port, and Headless
// both. The results are copies, so they outlive this object.
std::vector<SettingProblem> SettingValues::problems_for(SettingsUse use) const {
    auto needed = [&](SettingField field) {
        switch (field) {
            case SettingField::Magic:
                return true;
            case SettingField::ExpectedLogin:
                return use != SettingsUse::ConnectHub;
            case SettingField::FixedLot:
                return use != SettingsUse::ConnectMt5 && fixed_lot_enabled_;
            case SettingField::Multiplier:
            case SettingField::HubPort:
            case SettingField::HubHost:
                return use != SettingsUse::ConnectMt5;
        }
        // A field unknown to the switch counts as needed, so its problem is reported rather than
        // dropped.
        return true;
    };
    std::vector<SettingProblem> out;
    for (const SettingProblem& p : problems_) {
        if (needed(p.field)) out.push_back(p);
    }
    return out;
}

}  // namespace copier::engine

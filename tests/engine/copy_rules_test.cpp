// The pieces of the copy rules that need no engine: reading and refusing rules.json, the hub's
// time stamps, and the daily loss guard's days, limits, trips and resume.

#include "engine/copy_rules.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "engine/hub_clock.h"
#include "engine/loss_guard.h"
#include "support/temp_dir.h"

namespace copier::engine {
namespace {

using json::Json;

// Feeds each text through rules_from_json and pins the exact key and message of the fault. A fault
// inside a nested object is keyed by its dotted path, such as daily_loss_limit.percent, while a
// fault of the document as a whole has an empty key. The accepted cases show that null is allowed
// for a lot limit and 0 for a count limit.
TEST(RulesFile, EachKeyIsCheckedAndAFaultNamesIt) {
    struct Case {
        const char* text;
        const char* key;  // nullptr: accepted
        const char* message;
    };
    const Case cases[] = {
        {R"({"symbol_map": {"GOLD": "XAUUSD"}, "symbols_allowed": ["EURUSD"],
             "symbols_blocked": [], "max_lot_per_order": 2, "max_open_copies": 10,
             "max_open_copies_per_symbol": 0, "require_sl": true, "max_signal_age_s": 30.5,
             "daily_loss_limit": {"amount": 500.0, "percent": 4, "day_start_utc_hour": 23,
                                  "action": "close_all"}})",
         nullptr, nullptr},
        {R"({"max_lot_per_order": null})", nullptr, nullptr},
        {R"([1])", "", "rules.json must hold a JSON object"},
        {R"({"max_lot_per_order": "2"})", "max_lot_per_order", "must be a number"},
        {R"({"max_lot_per_order": -0.1})", "max_lot_per_order", "must not be negative"},
        {R"({"max_lot_per_order": true})", "max_lot_per_order", "must be a number"},
        {R"({"max_open_copies": 2.5})", "max_open_copies", "must be a whole number"},
        {R"({"max_open_copies_per_symbol": -1})", "max_open_copies_per_symbol",
         "must not be negative"},
        {R"({"require_sl": 1})", "require_sl", "must be true or false"},
        {R"({"max_signal_age_s": -30})", "max_signal_age_s", "must not be negative"},
        {R"({"symbol_map": ["GOLD"]})", "symbol_map", "must be an object of symbol names"},
        {R"({"symbol_map": {"GOLD": 1}})", "symbol_map", "must hold symbol names (texts)"},
        {R"({"symbol_map": {"GOLD": " "}})", "symbol_map", "holds an empty symbol name"},
        {R"({"symbols_allowed": "EURUSD"})", "symbols_allowed", "must be a list of symbol names"},
        {R"({"symbols_blocked": [null]})", "symbols_blocked", "must hold symbol names (texts)"},
        {R"({"daily_loss_limit": 500})", "daily_loss_limit", "must be an object"},
        {R"({"daily_loss_limit": {"amount": -5}})", "daily_loss_limit.amount",
         "must not be negative"},
        {R"({"daily_loss_limit": {"percent": 101}})", "daily_loss_limit.percent",
         "must be at most 100"},
        {R"({"daily_loss_limit": {"day_start_utc_hour": 24}})",
         "daily_loss_limit.day_start_utc_hour", "must be from 0 to 23"},
        {R"({"daily_loss_limit": {"action": "close_some"}})", "daily_loss_limit.action",
         "must be \"close_only\" or \"close_all\""},
        {R"({"daily_loss_limit": {"amount": 5, "ammount": 5}})", "daily_loss_limit.ammount",
         "is not a rule this copier knows"},
        {R"({"max_lot": 2})", "max_lot", "is not a rule this copier knows"},
        // Between entries, the checks the Rules tab's save meets too.
        {R"({"symbol_map": {"GOLD": "XAUUSD", "gold": "XAU"}})", "symbol_map",
         "gold is mapped twice"},
        {R"({"symbols_allowed": ["EURUSD"], "symbols_blocked": ["eurusd"]})", "symbols_blocked",
         "eurusd is both allowed and blocked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const RulesRead read = rules_from_json(json::parse(c.text));
        if (c.key == nullptr) {
            // The streamed text is evaluated only when the expectation fails, so the error is
            // dereferenced only when there is one.
            EXPECT_FALSE(read.error) << read.error->text();
        } else {
            ASSERT_TRUE(read.error);
            EXPECT_EQ(read.error->key, c.key);
            EXPECT_EQ(read.error->message, c.message);
            // A fault leaves no rule at all, not the ones read before it. A partly filled set
            // would look like a valid file with fewer limits.
            EXPECT_TRUE(read.rules.empty());
        }
    }
}

// A rules.json that is a link to a device, a folder or a huge file is refused at once with its
// reason, never read (a link to /dev/zero would grow the process until it died).
TEST(RulesFile, OnlyARegularFileOfASensibleSizeIsRead) {
    testutil::TempDir dir;
    const auto path = dir.path() / "rules.json";
    // A folder stands at the path first. It has to be removed again before the link and the
    // oversized file can take the same name.
    std::filesystem::create_directory(path);
    EXPECT_EQ(read_rules_file(path).error->text(), "rules.json is not a regular file");
    std::filesystem::remove(path);
#ifndef _WIN32
    std::filesystem::create_symlink("/dev/zero", path);
    const RulesRead device = read_rules_file(path);
    ASSERT_TRUE(device.error);
    // The refused link still counts as present, so a caller can tell a file that is there but
    // unusable from one that is absent.
    EXPECT_TRUE(device.file_present);
    EXPECT_EQ(device.error->text(), "rules.json is not a regular file");
    std::filesystem::remove(path);
#endif
    // The text is valid JSON padded with blanks, so only its size can be the reason for the
    // refusal: 2 bytes for the braces plus 1048576 blanks gives the 1048578 in the message, two
    // bytes over the limit.
    files::write_file_atomic(path, "{}" + std::string(RULES_FILE_MAX_BYTES, ' '));
    EXPECT_EQ(read_rules_file(path).error->text(),
              "rules.json is larger than 1 MiB (1048578 bytes)");
}

TEST(RulesFile, AbsentOrBlankMeansNoRuleAndTheSavedFormReadsBack) {
    testutil::TempDir dir;
    const auto path = dir.path() / "rules.json";
    // The null entry writes nothing, so the first pass sees no file; the next two see an empty and
    // a blank one. The cast is needed because the list must deduce one element type, and a bare
    // nullptr has a type of its own.
    for (const char* text : {static_cast<const char*>(nullptr), "", " \n\t"}) {
        if (text) files::write_file_atomic(path, text);
        const RulesRead read = read_rules_file(path);
        EXPECT_FALSE(read.error);
        // False even on the passes where a file exists: a blank file is treated just like an
        // absent one.
        EXPECT_FALSE(read.file_present);
        EXPECT_TRUE(read.rules.empty());
    }
    // The object is cut off after its comma, so parsing fails before any key can be checked and
    // the fault carries an empty key.
    files::write_file_atomic(path, "{\"max_lot_per_order\": 1,");
    const RulesRead broken = read_rules_file(path);
    ASSERT_TRUE(broken.error);
    EXPECT_EQ(broken.error->key, "");
    // rfind with position 0 can only match at the start, which makes this a prefix test. The
    // parser's own details after the prefix are left open.
    EXPECT_EQ(broken.error->text().rfind("rules.json is not valid JSON", 0), 0u);

    // Saves a mix of set and default fields and expects an equal value back. A field that the
    // writer, the reader or the comparison handles differently from the others shows up here.
    CopyRules rules;
    rules.symbol_map = {{"US30", "DJ30.cash"}, {"GOLD", "XAUUSD"}};
    rules.symbols_blocked = {"BTCUSD"};
    rules.max_lot_per_order = 0.25;
    rules.max_open_copies_per_symbol = 3;
    rules.require_sl = true;
    rules.daily_loss_limit = {0.0, 4.0, 7, GuardAction::CloseAll};
    files::write_file_atomic(path, json::dump_file(rules_to_json(rules)));
    const RulesRead back = read_rules_file(path);
    EXPECT_FALSE(back.error);
    EXPECT_TRUE(back.file_present);
    EXPECT_EQ(back.rules, rules);
}

TEST(HubTime, StampsReadAsSecondsSince1970) {
    // Most readable stamps name the same instant, 1767607200: plain, with a fraction, with an
    // offset (12:00 at +02:00 is 10:00 UTC), without a zone, which is read as UTC, and as a bare
    // number. Missing seconds, trailing text, month 13 and a boolean give no value.
    const std::pair<Json, std::optional<double>> cases[] = {
        {"1970-01-01T00:00:00Z", 0.0},
        {"2026-01-05T10:00:00Z", 1767607200.0},
        {"2026-01-05T10:00:00.250Z", 1767607200.25},
        {"2026-01-05T12:00:00+02:00", 1767607200.0},
        {"2026-01-05T10:00:00", 1767607200.0},
        {"2024-02-29T00:00:00Z", 1709164800.0},
        {1767607200, 1767607200.0},
        {"2026-13-05T10:00:00Z", std::nullopt},
        {"2026-01-05T10:00Z", std::nullopt},
        {"2026-01-05T10:00:00Zjunk", std::nullopt},
        {"yesterday", std::nullopt},
        {true, std::nullopt},
    };
    for (const auto& [ts, seconds] : cases) {
        SCOPED_TRACE(json::text_form(ts));
        // Doubles are compared exactly. That works because whole seconds of this size and the .25
        // fraction have exact binary forms.
        EXPECT_EQ(hub_ts_seconds(ts), seconds);
    }
}

TEST(HubTime, AgeIsJudgedByTheHubsClock) {
    HubClock clock;
    const auto local = std::chrono::system_clock::from_time_t(1767607200);  // 10:00:00 here
    bool unreadable = false;
    const Json open{{"ts", "2026-01-05T09:58:30Z"}};
    // No hub reading yet: the local clock.
    EXPECT_EQ(clock.age_s(open, local, unreadable), 90.0);
    // The hub's clock is 90 s behind: the same event is brand new.
    clock.observe(Json{{"event", "PING"}, {"ts", "2026-01-05T09:58:30Z"}}, local);
    // The offset is hub minus local: 09:58:30 less 10:00:00 is -90. An age is then local time plus
    // offset minus the event's stamp, here 1767607200 - 90 - 1767607110 = 0.
    EXPECT_EQ(clock.offset_s(), -90.0);
    EXPECT_EQ(clock.age_s(open, local, unreadable), 0.0);
    // A missing stamp and a bad one both give no age, but only the bad one sets the flag. The flag
    // is therefore checked between the two calls, while it must still be false.
    EXPECT_FALSE(clock.age_s(Json{{"event", "OPEN"}}, local, unreadable));
    EXPECT_FALSE(unreadable);
    EXPECT_FALSE(clock.age_s(Json{{"ts", "soon"}}, local, unreadable));
    EXPECT_TRUE(unreadable);
    // A frame without ts keeps the offset.
    clock.observe(Json{{"event", "PING"}}, local);
    EXPECT_EQ(clock.offset_s(), -90.0);
}

// Builds a UTC instant from a day of that month, an hour and a minute. For example utc(5, 22, 30)
// is 1767571200 + 0 + 79200 + 1800 = 1767652200. Days before or after the 5th simply shift by
// whole days.
std::chrono::system_clock::time_point utc(int day, int hour, int minute = 0) {
    // January 2026: the 5th is 1767571200 at 00:00 UTC.
    return std::chrono::system_clock::from_time_t(1767571200 + (day - 5) * 86400 + hour * 3600 +
                                                  minute * 60);
}

// One guard is carried through several days, so each step depends on the state left by the one
// before and the readings must stay in time order. A reading holds equity, balance and time, in
// that order.
TEST(LossGuardTest, TripsAtTheSmallerLimitHoldsUntilResumeOrTheNextDay) {
    LossGuard guard;
    guard.set_limit({500.0, 4.0, 22, GuardAction::CloseOnly});  // 4% of 10000 = 400
    // The day turns at 22:00 UTC, so this reading at 22:30 on the 5th opens a day that lasts until
    // 21:59 on the 6th. Its balance, 10000, becomes the start that losses are measured from.
    auto outcome = guard.observe({10000.0, 10000.0, utc(5, 22, 30)});
    EXPECT_TRUE(outcome.day_started);
    EXPECT_EQ(guard.day_start_balance(), 10000.0);
    // The loss is 399, one short of the limit. The next reading loses exactly 400 and trips, so
    // the limit itself counts as reached.
    EXPECT_FALSE(guard.observe({9601.0, 10000.0, utc(5, 23)}).tripped);
    // The balance changes during the day (closed losses); the day's start stays.
    outcome = guard.observe({9600.0, 9700.0, utc(6, 10)});
    ASSERT_TRUE(outcome.tripped);
    // The trip records the equity, the day's start balance, the limit in money and the action. The
    // start is 10000, not the current balance of 9700; measured from 9700 the loss would be 100
    // and nothing would trip.
    EXPECT_EQ(*outcome.tripped, (GuardTrip{9600.0, 10000.0, 400.0, GuardAction::CloseOnly}));
    EXPECT_EQ(loss_guard_tripped_line(*outcome.tripped),
              "loss_guard_tripped equity=9600.0 start=10000.0 limit=400.0 action=close_only");
    // Tripped once; a recovery does not end it.
    EXPECT_FALSE(guard.observe({9000.0, 9700.0, utc(6, 11)}).tripped);
    EXPECT_FALSE(guard.observe({9900.0, 9700.0, utc(6, 12)}).day_started);
    EXPECT_TRUE(guard.tripped());

    // Resumed: quiet for the rest of the day, however low equity goes.
    EXPECT_TRUE(guard.resume());
    // resume() reports whether there was a trip to end, so the second call returns false.
    EXPECT_FALSE(guard.resume());
    EXPECT_FALSE(guard.observe({5000.0, 9700.0, utc(6, 21, 59)}).tripped);
    // 22:00 UTC starts the next day: a new start balance, and the guard watches again.
    outcome = guard.observe({9700.0, 9700.0, utc(6, 22)});
    EXPECT_TRUE(outcome.day_started);
    EXPECT_EQ(guard.day_start_balance(), 9700.0);
    // The percentage is taken anew from the new start: 4% of 9700 is 388, and the loss of 400
    // passes it. The resume of the day before no longer holds the guard back.
    EXPECT_TRUE(guard.observe({9300.0, 9700.0, utc(6, 23)}).tripped);  // 388 allowed

    // A new day ends a trip by itself.
    outcome = guard.observe({9300.0, 9300.0, utc(7, 22)});
    EXPECT_TRUE(outcome.trip_cleared);
    EXPECT_FALSE(guard.tripped());

    // No limit: nothing trips, and a trip that was there ends.
    guard.observe({0.0, 9300.0, utc(7, 23)});
    ASSERT_TRUE(guard.tripped());
    guard.set_limit({});
    // The trip ends inside set_limit itself, without waiting for another reading.
    EXPECT_FALSE(guard.tripped());
    EXPECT_FALSE(guard.observe({0.0, 9300.0, utc(8, 23)}).tripped);
}

}  // namespace
}  // namespace copier::engine

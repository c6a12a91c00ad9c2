// Settings: environment presets, the load over them with its conversions and partial-failure
// rule, the log-level rule, the save's exact bytes, and the account key's move to the store.

#include "engine/settings.h"

#include <map>

#include <gtest/gtest.h>

#include "core/appdata.h"
#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/secret_store.h"
#include "engine/settings_checks.h"
#include "support/captured_log.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace copier::engine {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string, std::less<>>;
using testutil::with_file_line_breaks;

// The returned function holds its own copy of the map, so a temporary such as lookup({{"HUB_HOST",
// "h"}}) may die at once. A missing name gives nullopt and a variable set to "" gives an empty
// string; the presets treat the two differently, so they must not be merged here.
EnvLookup lookup(const Env& env) {
    return [env](std::string_view name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// ---------------------------------------------------------------- environment and entries

TEST(SettingsEnvironment, PresetsEachFieldFromItsVariable) {
    EXPECT_EQ(settings_from_environment(lookup({})), Settings::defaults());

    // The empty HUB_ACCOUNT_KEY is passed over and ACCOUNT_KEY gives "k3" ahead of "k4", whereas
    // the empty HUB_HOST counts as a value. The port is rewritten in plain form: " +6001 " loses
    // its spaces and its sign.
    const Settings s =
        settings_from_environment(lookup({{"MT5_TERMINAL_PATH", "C:/t/terminal64.exe"},
                                          {"MT5_EXPECTED_LOGIN", "1234"},
                                          {"HUB_MODE", "LAN / VPS (IP or DNS)"},
                                          {"HUB_HOST", ""},  // set but empty wins
                                          {"HUB_PORT", " +6001 "},
                                          {"HUB_ACCOUNT_KEY", ""},
                                          {"ACCOUNT_KEY", "k3"},
                                          {"PELMORA_ACCOUNT_KEY", "k4"}}));
    EXPECT_EQ(s.terminal_path, "C:/t/terminal64.exe");
    EXPECT_EQ(s.expected_login, "1234");
    EXPECT_EQ(s.hub_mode, "LAN / VPS (IP or DNS)");
    EXPECT_EQ(s.hub_host, "");
    EXPECT_EQ(s.hub_port, "6001");
    EXPECT_EQ(s.hub_account_key, "k3");  // first of the four that is set and not empty
    // From here on the fields have no variable in the map above and must show their defaults.
    EXPECT_EQ(s.multiplier, "1.0");
    EXPECT_EQ(s.magic, "777001");
    EXPECT_EQ(s.fixed_lot, "0.1");
    EXPECT_TRUE(s.execution_enabled);
    EXPECT_FALSE(s.fixed_lot_enabled);
}

TEST(SettingsEnvironment, HubPortThatIsNoWholeNumberFailsStartUp) {
    // The variable is read more strictly than the file's hub_port: "5005.0" fails here, while
    // 5005.9 in the file loads as 5005. An empty value fails too, and the last text is a whole
    // number but far beyond 64 bits.
    for (const char* bad : {"", "abc", "5005.0", "50 05", "0x10", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        try {
            settings_from_environment(lookup({{"HUB_PORT", bad}}));
            // This failure is not fatal, so the remaining texts are still tried.
            ADD_FAILURE() << "expected a ValueError";
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("HUB_PORT"), std::string::npos);
        }
    }
}

TEST(SettingsEntries, NumericEntriesReadAsNumbersOrFailNamingTheField) {
    // An empty optional means that the conversion must throw. Both converters get the same text,
    // since a text can suit one and not the other.
    struct Case {
        const char* text;
        std::optional<std::int64_t> whole;
        std::optional<double> number;
    };
    // Whole numbers are cut towards zero: "5005.9" gives 5005, "-1.5" gives -1 and "0.1" gives 0.
    // "1e30" is a good double but does not fit 64 bits, so it fails only as a whole number. A
    // decimal comma, "nan", "inf" and trailing letters fail in both.
    const Case cases[] = {
        {"5005", 5005, 5005.0},   {" 5005 ", 5005, 5005.0},
        {"5005.9", 5005, 5005.9}, {"-1.5", -1, -1.5},
        {"+2", 2, 2.0},           {"1e3", 1000, 1000.0},
        {"0.1", 0, 0.1},          {"", {}, {}},
        {"abc", {}, {}},          {"1,5", {}, {}},
        {"+-1", {}, {}},          {"nan", {}, {}},
        {"inf", {}, {}},          {"1e30", {}, 1e30},
        {"12abc", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.whole) {
            EXPECT_EQ(entry_whole_number(c.text, "magic"), *c.whole);
        } else {
            EXPECT_THROW(entry_whole_number(c.text, "magic"), ValueError);
        }
        if (c.number) {
            EXPECT_DOUBLE_EQ(entry_number(c.text, "multiplier"), *c.number);
        } else {
            try {
                entry_number(c.text, "multiplier");
                ADD_FAILURE() << "expected a ValueError";
            } catch (const ValueError& e) {
                // The message starts with the field name the caller passed and quotes the entry,
                // so for "abc" it reads multiplier: not a number: "abc".
                EXPECT_EQ(std::string(e.what()),
                          std::string("multiplier: not a number: \"") + c.text + "\"");
            }
        }
    }
}

// ---------------------------------------------------------------- load

class SettingsFileTest : public ::testing::Test {
  protected:
    void write_settings(const std::string& text) { files::write_file_atomic(file, text); }
    std::string read_settings() { return files::read_file(file); }
    // The environment given here is the one read during the load, which matters for
    // SLAVE_LOG_LEVEL. Presets such as HUB_HOST have to be put into s beforehand with
    // settings_from_environment.
    bool load(Settings& s, const Env& env = {}) {
        return load_settings_file(s, file, &store, *log.logger(), lookup(env));
    }

    // Must stay the first member: file and store build their paths from it, and members are
    // initialised in the order of declaration.
    testutil::TempDir dir;
    testutil::CapturedLog log;
    fs::path file = dir / "settings.json";
    secret_store::SecretStore store{dir / "account_key.dat"};
};

TEST_F(SettingsFileTest, FirstRunFileGivesEveryFieldAndEmptiesTheEnvironmentKey) {
    write_settings(appdata::default_settings_text());
    // Both variables differ from the defaults, so the comparison below passes only if the file's
    // own entries replace the key and the host.
    Settings s =
        settings_from_environment(lookup({{"HUB_ACCOUNT_KEY", "env-key"}, {"HUB_HOST", "h"}}));
    // Starts away from INFO, so that the level checked after the load can only have been set by
    // it.
    log.logger()->set_level(logging::ERROR);

    EXPECT_TRUE(load(s));
    Settings expected = Settings::defaults();
    expected.fixed_lot = "0.1";  // the file's 0.10 shows as 0.1
    EXPECT_EQ(s, expected);
    EXPECT_EQ(log.logger()->level(), logging::INFO);
    EXPECT_EQ(log.matching("settings_loaded").size(), 1u);
}

TEST_F(SettingsFileTest, ValuesConvertAndAbsentKeysKeepTheirValue) {
    // Each row brings its own check because each file touches other fields; the text also names
    // the row when a check fails.
    struct Case {
        const char* file;
        std::function<void(const Settings&)> check;
    };
    // Numbers end up as text in one fixed form: -3.7 is cut to "-3", 2 as a multiplier becomes
    // "2.0" and " 1e-2 " becomes "0.01". The switches go by truth value: false, 0.0, {} and null
    // are false, while 1, [0] and a non-empty text are true.
    const Case cases[] = {
        {R"({"hub_port": 6000})",
         [](const Settings& s) {
             EXPECT_EQ(s.hub_port, "6000");
             EXPECT_EQ(s.hub_host, "env-host");  // absent: the environment's value stays
         }},
        {R"({"hub_host": "", "expected_login": 1234})",
         [](const Settings& s) {
             EXPECT_EQ(s.hub_host, "");  // present and empty wins over the environment
             EXPECT_EQ(s.expected_login, "1234");
         }},
        {R"({"hub_port": 5005.9, "magic": -3.7, "multiplier": 2, "fixed_lot": "0.25"})",
         [](const Settings& s) {
             EXPECT_EQ(s.hub_port, "5005");
             EXPECT_EQ(s.magic, "-3");
             EXPECT_EQ(s.multiplier, "2.0");
             EXPECT_EQ(s.fixed_lot, "0.25");
         }},
        {R"({"hub_port": " 6001 ", "magic": "42", "multiplier": " 1e-2 "})",
         [](const Settings& s) {
             EXPECT_EQ(s.hub_port, "6001");
             EXPECT_EQ(s.magic, "42");
             EXPECT_EQ(s.multiplier, "0.01");
         }},
        {R"({"fixed_lot_enabled": "false", "execution_enabled": false})",
         [](const Settings& s) {
             EXPECT_TRUE(s.fixed_lot_enabled);  // a non-empty text is true, whatever it says
             EXPECT_FALSE(s.execution_enabled);
         }},
        {R"({"fixed_lot_enabled": 1, "execution_enabled": 0.0})",
         [](const Settings& s) {
             EXPECT_TRUE(s.fixed_lot_enabled);
             EXPECT_FALSE(s.execution_enabled);
         }},
        {R"({"fixed_lot_enabled": [0], "execution_enabled": {}})",
         [](const Settings& s) {
             EXPECT_TRUE(s.fixed_lot_enabled);
             EXPECT_FALSE(s.execution_enabled);
         }},
        {R"({"execution_enabled": null, "sym_suffix": ".m€", "hub_mode": "Somewhere else"})",
         [](const Settings& s) {
             // A null is a value and reads as false; leaving the key out would have kept the
             // preset, which is true.
             EXPECT_FALSE(s.execution_enabled);
             EXPECT_EQ(s.sym_suffix, ".m€");
             EXPECT_EQ(s.hub_mode, "Somewhere else");  // not one of the drop-down's values
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write_settings(c.file);
        // Built anew for each file, so that no value of an earlier row can pass for one that
        // stayed.
        Settings s = settings_from_environment(lookup({{"HUB_HOST", "env-host"}}));
        EXPECT_TRUE(load(s));
        c.check(s);
    }
}

TEST_F(SettingsFileTest, FirstValueThatDoesNotConvertStopsTheLoadThere) {
    // Only hub_port is bad. The keys before it are taken and those after it are not, although 3, 1
    // and false would convert, and what was already taken is not rolled back.
    write_settings(R"({"terminal_path": "T", "expected_login": "L", "hub_mode": "M",
        "hub_host": "H", "hub_port": "not-a-port", "multiplier": 3, "magic": 1,
        "execution_enabled": false, "log_level": "DEBUG"})");
    // Gives the port a known value from before the load, so that keeping it can be told from
    // reading the file.
    Settings s = settings_from_environment(lookup({{"HUB_PORT", "6000"}}));
    EXPECT_FALSE(load(s));

    EXPECT_EQ(s.terminal_path, "T");
    EXPECT_EQ(s.hub_host, "H");
    EXPECT_EQ(s.hub_port, "6000");  // from the failing key on, the values stay
    EXPECT_EQ(s.multiplier, "1.0");
    EXPECT_TRUE(s.execution_enabled);
    EXPECT_EQ(log.logger()->level(), logging::DEBUG);  // CapturedLog starts at DEBUG: untouched
    const auto failed = log.matching("settings_load_failed");
    ASSERT_EQ(failed.size(), 1u);
    // The log line names both the kind of error and the field, which is what a user needs to find
    // the bad entry.
    EXPECT_NE(failed[0].msg.find("ValueError: hub_port"), std::string::npos) << failed[0].msg;
    EXPECT_FALSE(log.contains("settings_loaded"));
}

// A hand-edited magic below 1 loads as it is (the window shows it, marked) and is refused: the
// trader's own positions carry 0.
TEST_F(SettingsFileTest, AMagicBelowOneLoadsAsWrittenAndIsRefused) {
    struct Case {
        const char* file;
        const char* magic;
        bool refused;
    };
    // The rule applies to the converted value, not to the text: 0.9 is above zero but is cut to 0
    // and so is refused, and "0" in quotes is treated like 0.
    const Case cases[] = {
        {R"({"magic": 0})", "0", true},   {R"({"magic": -3})", "-3", true},
        {R"({"magic": "0"})", "0", true}, {R"({"magic": 0.9})", "0", true},
        {R"({"magic": 1})", "1", false},  {R"({"magic": 777002})", "777002", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write_settings(c.file);
        Settings s = Settings::defaults();
        // The load has to succeed even for a refused magic; the refusal is a separate step, taken
        // by the two checks below.
        ASSERT_TRUE(load(s));
        EXPECT_EQ(s.magic, c.magic);
        const std::optional<SettingProblem> problem = check_setting(SettingField::Magic, s.magic);
        // Tests both directions: a refused row must carry this code and an accepted row must not.
        // The optional is tested first because a field without a problem has nothing to read.
        EXPECT_EQ(problem && problem->code == "magic_below_one", c.refused);
        if (c.refused) {
            try {
                // The same limit as in check_setting, but here it throws instead of returning a
                // code, so the two must agree for each row.
                require_copy_magic(s.magic_value());
                ADD_FAILURE() << "expected a ValueError";
            } catch (const ValueError& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string("magic ") + c.magic +
                              " refused: manual trades carry magic 0; the copies' magic must be 1 "
                              "or more");
            }
        } else {
            EXPECT_NO_THROW(require_copy_magic(s.magic_value()));
        }
    }
    // An entry that is no number is told as such.
    EXPECT_EQ(check_setting(SettingField::Magic, "abc")->code, "not_a_number");
}

TEST_F(SettingsFileTest, DamagedEmptyForeignOrUnreadableFilesLeaveTheValuesAsTheyWere) {
    // Three kinds of failure: text that is no valid JSON, valid JSON whose top level is no object
    // (the list, the string and null), and bytes that are refused before or during parsing. The
    // binary row needs its explicit length, since a plain literal would end at the first zero byte
    // and repeat the empty row.
    const std::string bad_files[] = {
        "",
        "   ",
        "{",
        "{\"hub_port\": 5005,}",
        "[1, 2]",
        "\"text\"",
        "null",
        "\xef\xbb\xbf{}",            // byte-order mark
        "{\"hub_host\": \"\xff\"}",  // not UTF-8
        std::string("\0\0\0", 3),    // binary
    };
    // The host differs from its default, so the comparison also catches a load that falls back to
    // defaults instead of leaving the values alone.
    const Settings start = settings_from_environment(lookup({{"HUB_HOST", "kept"}}));
    for (const std::string& text : bad_files) {
        SCOPED_TRACE(text);
        write_settings(text);
        Settings s = start;
        EXPECT_FALSE(load(s));
        EXPECT_EQ(s, start);
    }
    fs::remove(file);  // missing
    Settings s = start;
    EXPECT_FALSE(load(s));
    fs::create_directory(file);  // a folder where the file should be
    EXPECT_FALSE(load(s));
    EXPECT_EQ(s, start);
    // One line for each failed load: the listed files, plus the missing file and the folder.
    EXPECT_EQ(log.matching("settings_load_failed").size(), std::size(bad_files) + 2);
    EXPECT_FALSE(log.contains("settings_loaded"));
}

TEST_F(SettingsFileTest, LogLevelRule) {
    struct Case {
        std::optional<std::string> env;  // SLAVE_LOG_LEVEL
        const char* file;
        int expected;
    };
    // Names are matched without regard to case, and WARN and fatal are accepted as other names for
    // WARNING and CRITICAL. An unknown name, null, an empty text or a number gives INFO and does
    // not fail the load. Only a missing log_level leaves the logger as it is.
    const Case cases[] = {
        {{}, R"({"log_level": "DEBUG"})", logging::DEBUG},
        {{}, R"({"log_level": "warning"})", logging::WARNING},
        {{}, R"({"log_level": "WARN"})", logging::WARNING},
        {{}, R"({"log_level": "fatal"})", logging::CRITICAL},
        {{}, R"({"log_level": "VERBOSE"})", logging::INFO},
        {{}, R"({"log_level": null})", logging::INFO},
        {{}, R"({"log_level": ""})", logging::INFO},
        {{}, R"({"log_level": 10})", logging::INFO},             // a number is no level name
        {{}, R"({"hub_host": "x"})", logging::ERROR},            // no log_level: untouched
        {"ERROR", R"({"log_level": "DEBUG"})", logging::ERROR},  // the environment wins
        {"", R"({"log_level": "DEBUG"})", logging::DEBUG},  // an empty variable counts as unset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write_settings(c.file);
        // The logger is shared by the rows, so each one starts again from a known level; the row
        // without log_level depends on it.
        log.logger()->set_level(logging::ERROR);
        Env env;
        if (c.env) env["SLAVE_LOG_LEVEL"] = *c.env;
        Settings s = Settings::defaults();
        EXPECT_TRUE(load(s, env));
        EXPECT_EQ(log.logger()->level(), c.expected);
    }
}

TEST_F(SettingsFileTest, AccountKeySourcesInOrderEnvironmentStoreFile) {
    // Copied back into s before each stage, because a load overwrites the key and the next stage
    // would otherwise start from the last result.
    const Settings env_defaults = settings_from_environment(lookup({{"HUB_ACCOUNT_KEY", "env"}}));

    write_settings(R"({"hub_host": "x"})");
    Settings s = env_defaults;
    load(s);
    EXPECT_EQ(s.hub_account_key, "env");  // nothing stored, nothing in the file

    store.save("stored");
    s = env_defaults;
    load(s);
    EXPECT_EQ(s.hub_account_key, "stored");  // the store stands over the environment

    // "stored" is still in the store and "env" still in the preset, so this stage shows the file
    // winning over both.
    write_settings(R"({"hub_account_key": "in-file"})");
    s = env_defaults;
    load(s);
    EXPECT_EQ(s.hub_account_key, "in-file");  // a key still in the file is read

    fs::remove(store.path());
    // The stored file has to be removed first, since a folder cannot be created under a name that
    // a file holds.
    fs::create_directory(store.path());  // a store that cannot be used
    write_settings(R"({"hub_host": "x"})");
    s = env_defaults;
    // An unusable store does not fail the load; the key falls back to the environment's, as if
    // nothing were stored.
    EXPECT_TRUE(load(s));
    EXPECT_EQ(s.hub_account_key, "env");
    // Counts over the whole test: the first load, when no store existed yet, must not have logged
    // a failure.
    EXPECT_EQ(log.matching("account_key_store_read_failed").size(), 1u);
}

TEST_F(SettingsFileTest, StoreThatIsASymbolicLinkIsNotFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "making a symbolic link on Windows needs a privilege that an ordinary user "
                    "has only in developer mode; the Windows store refuses anything but a "
                    "regular file, which AccountKeySourcesInOrderEnvironmentStoreFile shows";
#endif
    const Settings env_defaults = settings_from_environment(lookup({{"HUB_ACCOUNT_KEY", "env"}}));
    secret_store::SecretStore elsewhere{dir / "elsewhere.dat"};
    // The target is a real store with a readable key, so a load that followed the link would
    // return "planted" instead of failing by chance.
    elsewhere.save("planted");
    // The first link points to nothing, which a check that follows links would take for a store
    // that does not exist yet. It must be reported as a failed read all the same.
    for (const fs::path& target : {dir / "nowhere", elsewhere.path()}) {
        SCOPED_TRACE(target.string());
        // Removes the link itself and not its target, so elsewhere.dat survives. In the first
        // round there is nothing to remove, which is no error.
        fs::remove(store.path());
        fs::create_symlink(target, store.path());
        write_settings(R"({"hub_host": "x"})");
        Settings s = env_defaults;
        EXPECT_TRUE(load(s));
        EXPECT_EQ(s.hub_account_key, "env");
    }
    EXPECT_EQ(log.matching("account_key_store_read_failed").size(), 2u);
}

// ---------------------------------------------------------------- save

TEST_F(SettingsFileTest, SaveWritesThirteenKeysAndKeepsTheUpdateBlockLast) {
    // The block has a key named "extra" and a nested list to show that it is carried over whole
    // from the file on disk; Settings s is never given any of it.
    write_settings(R"({"update": {"enabled": false, "manifest_url": "https://u.example/m.json",
        "public_key_b64": "QUJD", "extra": [1, 2]}, "hub_account_key": "abc"})");
    Settings s = Settings::defaults();
    s.terminal_path = "C:\\MT5\\terminal64.exe";
    // The save converts entries by the same rules as the load: "5005.7" is written as 5005 and " 2
    // " as 2.0.
    s.hub_port = "5005.7";
    s.multiplier = " 2 ";
    s.sym_suffix = "€";
    s.hub_account_key = "abc";
    // The log_level that is written comes from the logger's current level, not from the file,
    // which has none here.
    log.logger()->set_level(logging::WARNING);

    save_settings_file(s, file, &store, *log.logger());

    // Compared as exact text because the layout is part of the contract: key order, two spaces of
    // indent, numbers without quotes, the euro sign unescaped and no line break after the last
    // brace. The account key must not appear.
    EXPECT_EQ(read_settings(),
              with_file_line_breaks("{\n"
                                    "  \"terminal_path\": \"C:\\\\MT5\\\\terminal64.exe\",\n"
                                    "  \"expected_login\": \"\",\n"
                                    "  \"hub_mode\": \"Local (this PC)\",\n"
                                    "  \"hub_host\": \"127.0.0.1\",\n"
                                    "  \"hub_port\": 5005,\n"
                                    "  \"multiplier\": 2.0,\n"
                                    "  \"magic\": 777001,\n"
                                    "  \"sym_prefix\": \"\",\n"
                                    "  \"sym_suffix\": \"€\",\n"
                                    "  \"fixed_lot_enabled\": false,\n"
                                    "  \"fixed_lot\": 0.1,\n"
                                    "  \"execution_enabled\": true,\n"
                                    "  \"log_level\": \"WARNING\",\n"
                                    "  \"update\": {\n"
                                    "    \"enabled\": false,\n"
                                    "    \"manifest_url\": \"https://u.example/m.json\",\n"
                                    "    \"public_key_b64\": \"QUJD\",\n"
                                    "    \"extra\": [\n"
                                    "      1,\n"
                                    "      2\n"
                                    "    ]\n"
                                    "  }\n"
                                    "}"));
    EXPECT_EQ(store.load(), "abc");  // the key moved from the file to the store
    EXPECT_FALSE(log.contains("abc"));
    EXPECT_FALSE(fs::exists(dir / "settings.json.bak"));  // the old file loaded fine
}

TEST_F(SettingsFileTest, SaveWithoutUpdateBlockWritesNoneAndEmptyKeyClearsTheStore) {
    // Something has to be stored first, or the empty store at the end would prove nothing.
    store.save("old");
    write_settings(R"({"hub_host": "x"})");
    Settings s = Settings::defaults();
    save_settings_file(s, file, &store, *log.logger());
    const std::string text = read_settings();
    EXPECT_EQ(text.find("update"), std::string::npos);
    EXPECT_EQ(text.find("hub_account_key"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    // Clearing leaves no key at all rather than an empty one.
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(log.matching("settings_saved").size(), 1u);
}

TEST_F(SettingsFileTest, StoreThatCannotBeWrittenNeverSendsTheKeyToTheFile) {
    fs::create_directories(store.path() / "occupied");  // the store's name is taken by a folder
    Settings s = Settings::defaults();
    s.hub_account_key = "secret-key";
    // Does not throw: a failing store is only logged, and the other settings are still written.
    // The key then stays out of both the file and the log.
    save_settings_file(s, file, &store, *log.logger());

    EXPECT_EQ(read_settings().find("secret-key"), std::string::npos);
    EXPECT_EQ(log.matching("account_key_store_write_failed").size(), 1u);
    EXPECT_EQ(log.matching("settings_saved").size(), 1u);
    EXPECT_FALSE(log.contains("secret-key"));
}

TEST_F(SettingsFileTest, NumericFieldHoldingNoNumberFailsTheSaveBeforeAnythingIsTouched) {
    const std::string before = R"({"hub_port": 5005, "update": {"enabled": true}})";
    // Pointers to members let one body run for the four numeric fields. fixed_lot is checked
    // although fixed_lot_enabled is off by default.
    for (std::string Settings::*field :
         {&Settings::hub_port, &Settings::multiplier, &Settings::magic, &Settings::fixed_lot}) {
        // File and store are set up again in each round, so a change made for one field cannot
        // hide behind another.
        write_settings(before);
        store.save("stored-key");
        Settings s = Settings::defaults();
        s.hub_account_key = "new-key";
        // Starts with digits on purpose: a parser that stops at the first bad character would
        // accept it as 12.
        s.*field = "12a";
        // All the numbers have to be converted before the first write. If the store were updated
        // first, a bad entry would leave the new key beside the old settings.
        EXPECT_THROW(save_settings_file(s, file, &store, *log.logger()), ValueError);
        EXPECT_EQ(read_settings(), before);
        EXPECT_EQ(store.load(), "stored-key");
    }
    // The exception is the only report of this failure; nothing is logged in any round.
    EXPECT_TRUE(log.records().empty());
}

TEST_F(SettingsFileTest, FileThatDidNotLoadIsKeptBesideTheNewOne) {
    const std::string damaged = R"({"hub_host": "my-vps", "hub_port": 6000,)";  // hand edit
    write_settings(damaged);
    Settings s = Settings::defaults();
    EXPECT_FALSE(load(s));
    save_settings_file(s, file, &store, *log.logger());

    // The copy is byte for byte, so the user can still recover the host and port from the broken
    // text.
    EXPECT_EQ(files::read_file(dir / "settings.json.bak"), damaged);
    Settings reloaded = Settings::defaults();
    // Shows that the new file is sound and that the damage was not carried into it.
    EXPECT_TRUE(load(reloaded));
    EXPECT_EQ(log.matching("settings_previous_kept").size(), 1u);
}

TEST_F(SettingsFileTest, FailedWriteLeavesNoTemporaryBehind) {
    fs::create_directories(file / "occupied");  // rename cannot replace a non-empty folder
    // The store pointer may be null, which leaves the file write as the thing that fails here.
    EXPECT_THROW(save_settings_file(Settings::defaults(), file, nullptr, *log.logger()), Error);
    EXPECT_TRUE(fs::is_directory(file / "occupied"));
    // Counts the entries of the folder; the one allowed is settings.json itself, so a leftover
    // temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(log.contains("settings_saved"));
}

TEST_F(SettingsFileTest, SavedFileLoadsBackToTheSameValues) {
    // The numbers are given in the form the load produces. A port of "5005.7" would come back as
    // "5005" and the comparison would fail without any fault in the round trip.
    Settings s = Settings::defaults();
    s.terminal_path = "/opt/mt5/terminal64.exe";
    s.hub_mode = "LAN / VPS (IP or DNS)";
    s.hub_port = "7000";
    s.multiplier = "0.5";
    s.magic = "123";
    s.sym_prefix = "x.";
    s.fixed_lot_enabled = true;
    s.fixed_lot = "0.03";
    s.execution_enabled = false;
    s.hub_account_key = "k";
    save_settings_file(s, file, &store, *log.logger());

    Settings back = Settings::defaults();
    EXPECT_TRUE(load(back));
    // The account key takes part in this comparison too, though it comes back through the store
    // and not the file.
    EXPECT_EQ(back, s);
}

}  // namespace
}  // namespace copier::engine

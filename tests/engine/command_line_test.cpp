// The program's command line and the profiles beside each other in one data root.

#include "engine/command_line.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/appdata.h"
#include "core/errors.h"
#include "engine/profiles.h"
#include "support/temp_dir.h"

namespace copier::engine {
namespace {

TEST(CommandLine, ReadsOptionsAndRefusesWhatItCannotUse) {
    struct Case {
        std::vector<std::string> args;
        bool headless;
        std::string profile;
        bool error;
    };
    // A refused line still reports what was read: "../x" stays in profile beside the error, and
    // headless remains true when a later argument is turned down. An option that is fine for the
    // window, such as -platform or --minimized, becomes an error together with --headless.
    const Case cases[] = {
        {{}, false, "", false},
        {{"--headless"}, true, "", false},
        {{"--profile", "acct-2_B", "--headless"}, true, "acct-2_B", false},
        {{"--profile=live"}, false, "live", false},
        {{"-platform", "offscreen"}, false, "", false},  // the toolkit's, in the window
        {{"--headless", "-platform", "offscreen"}, true, "", true},
        {{"--profile"}, false, "", true},
        {{"--profile", "../x"}, false, "../x", true},
        {{"--profile", std::string(33, 'a')}, false, std::string(33, 'a'), true},
        {{"--profile", ""}, false, "", true},
        // Names Windows keeps for devices, in any case; near misses are ordinary names.
        {{"--profile", "CON"}, false, "CON", true},
        {{"--profile=nul"}, false, "nul", true},
        {{"--profile", "Aux"}, false, "Aux", true},
        {{"--profile", "prn"}, false, "prn", true},
        {{"--profile", "com1"}, false, "com1", true},
        {{"--profile", "LPT9"}, false, "LPT9", true},
        {{"--profile", "COM10"}, false, "COM10", false},
        {{"--profile", "LPT0"}, false, "LPT0", false},
        {{"--profile", "console"}, false, "console", false},
        {{"--profile", "nul_1"}, false, "nul_1", false},
        {{"--frobnicate"}, false, "", true},
        {{"--headless", "stray"}, true, "", true},
        {{"--minimized", "--profile", "a"}, false, "a", false},
        {{"--minimized", "--headless"}, true, "", true},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        // Names the failing row by its arguments, since all rows share the same checks.
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(line.headless, c.headless) << shown;
        EXPECT_EQ(line.profile, c.profile) << shown;
        // Only the presence of an error is compared, so its wording can change freely.
        EXPECT_EQ(line.error.has_value(), c.error) << shown;
    }
    EXPECT_TRUE(parse_command_line({"--help"}).help);
    EXPECT_TRUE(parse_command_line({"--version"}).version);
    EXPECT_TRUE(parse_command_line({"--after-update"}).after_update);
    EXPECT_TRUE(parse_command_line({"--minimized"}).minimized);
    EXPECT_FALSE(parse_command_line({}).minimized);
}

// magic_json goes into the file as it stands, so the caller chooses between a JSON number (777001)
// and a quoted text ("\"777002\"").
void write_magic(const std::filesystem::path& data_dir, const std::string& magic_json) {
    std::filesystem::create_directories(data_dir);
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is looked up.
    std::ofstream(data_dir / "settings.json") << "{\"magic\": " << magic_json << "}";
}

TEST(Profiles, AnotherProfileWithTheSameMagicIsNamed) {
    testutil::TempDir root;
    // The default profile keeps its data directly under the root, named ones under profiles. Both
    // b's quoted number and the default's plain one must be found, while c's unusable value and
    // the folder without settings must be passed over without failing the search.
    write_magic(root.path() / "data", "777001");
    write_magic(root.path() / "profiles" / "b" / "data", "\"777002\"");
    write_magic(root.path() / "profiles" / "c" / "data", "\"not a number\"");
    std::filesystem::create_directories(root.path() / "profiles" / "empty");

    EXPECT_EQ(other_profile_with_magic(root.path(), "b", 777001), "(default)");
    EXPECT_EQ(other_profile_with_magic(root.path(), "", 777002), "b");
    // The asking profile is left out of the search: b holds 777002 itself, which is no clash. The
    // same goes for the default profile, asked for as "", in the next check.
    EXPECT_EQ(other_profile_with_magic(root.path(), "b", 777002), std::nullopt);
    EXPECT_EQ(other_profile_with_magic(root.path(), "", 777001), std::nullopt);
    EXPECT_EQ(other_profile_with_magic(root.path(), "x", 5), std::nullopt);
    // Windows' file names ignore case: "B" is the folder of "b", so it is no other profile there.
#ifdef _WIN32
    EXPECT_EQ(other_profile_with_magic(root.path(), "B", 777002), std::nullopt);
#else
    EXPECT_EQ(other_profile_with_magic(root.path(), "B", 777002), "b");
#endif
}

TEST(Profiles, AProfileKeepsItsFilesUnderItsOwnFolder) {
    testutil::TempDir root;
    testutil::ScopedEnv appdata("APPDATA", root.path().string().c_str());
    // The profile is state of the whole process. The root has to be read while acct2 is set, and
    // the empty name then restores the default for the checks below and for later tests.
    appdata::set_profile("acct2");
    const auto profile_root = appdata::get_appdata_root();
    appdata::set_profile("");
    EXPECT_EQ(profile_root, appdata::get_base_root() / "profiles" / "acct2");
    EXPECT_EQ(appdata::get_appdata_root(), appdata::get_base_root());
    // Names are checked here as well as on the command line: a space is refused, and so is a
    // device name in any case.
    EXPECT_THROW(appdata::set_profile("a b"), ValueError);
    EXPECT_THROW(appdata::set_profile("Com3"), ValueError);
}

}  // namespace
}  // namespace copier::engine

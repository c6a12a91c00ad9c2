/*
 * Checks where the program keeps its per-user data and how the settings and mapping files first
 * come into being. The fixture points APPDATA into a temporary folder, so the functions under test
 * work there and not in the real user's profile. From there the tests follow one path: environment
 * to root folder, root to data and logs folders, then a template or the built-in text to files on
 * disk. The environment is read again on each call, which lets a test redirect the functions
 * midway with another ScopedEnv.
 */
#include "core/appdata.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace copier::appdata {
namespace {

using testutil::ScopedEnv;
using testutil::TempDir;

using testutil::read_file;

void write_file(const fs::path& path, const std::string& text) {
    // Binary mode keeps "\r\n" as given on each platform. The unnamed stream closes at the end of
    // the statement, so the next line can already read the file.
    std::ofstream(path, std::ios::binary) << text;
}

// The first-run settings text, byte for byte.
constexpr const char* kDefaultSettings =
    "{\n"
    "  \"terminal_path\": \"\",\n"
    "  \"expected_login\": \"\",\n"
    "  \"hub_mode\": \"Local (this PC)\",\n"
    "  \"hub_host\": \"127.0.0.1\",\n"
    "  \"hub_port\": 5005,\n"
    "  \"hub_account_key\": \"\",\n"
    "  \"multiplier\": 1.0,\n"
    "  \"magic\": 777001,\n"
    "  \"sym_prefix\": \"\",\n"
    "  \"sym_suffix\": \"\",\n"
    "  \"fixed_lot_enabled\": false,\n"
    "  \"fixed_lot\": 0.10,\n"
    "  \"execution_enabled\": true,\n"
    "  \"log_level\": \"INFO\",\n"
    "  \"update\": {\n"
    "    \"enabled\": true,\n"
    "    \"manifest_url\": \"\",\n"
    "    \"public_key_b64\": \"\"\n"
    "  }\n"
    "}\n";

class AppDataTest : public ::testing::Test {
  protected:
    // Must stay ahead of `appdata`: members are built in this order, and the value below is made
    // from `tmp`.
    TempDir tmp;
    ScopedEnv appdata{"APPDATA", (tmp / "roaming").string().c_str()};
    fs::path data_dir() const { return tmp / "roaming" / "Halvorex" / "Slave" / "data"; }
};

TEST_F(AppDataTest, FoldersUnderAppDataAreCreatedWithParentsAndReadAfreshEachCall) {
    EXPECT_EQ(get_appdata_root(), tmp / "roaming" / "Halvorex" / "Slave");
    EXPECT_EQ(get_data_dir(), data_dir());
    EXPECT_EQ(get_logs_dir(), tmp / "roaming" / "Halvorex" / "Slave" / "logs");
    // The getters called above did the creating; the fixture makes neither "roaming" nor anything
    // below it.
    EXPECT_TRUE(fs::is_directory(data_dir()));
    EXPECT_TRUE(fs::is_directory(tmp / "roaming" / "Halvorex" / "Slave" / "logs"));

    // A root remembered from the first call would still name "roaming" here.
    ScopedEnv moved("APPDATA", (tmp / "other").string().c_str());
    EXPECT_EQ(get_appdata_root(), tmp / "other" / "Halvorex" / "Slave");
}

TEST_F(AppDataTest, WithoutAppDataTheRootIsTheHiddenFolderInHome) {
    ScopedEnv home("HOME", (tmp / "home" / "user").string().c_str());
    ScopedEnv profile("USERPROFILE", (tmp / "home" / "user").string().c_str());  // Windows
    // Unset and set-but-empty must give the same folder. The cast is needed because nullptr and ""
    // alone deduce no common element type.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv appdata_value("APPDATA", value);
        const fs::path expected = tmp / "home" / "user" / ".halvorex" / "Slave";
        EXPECT_EQ(get_appdata_root(), expected);
        EXPECT_TRUE(fs::is_directory(expected));
    }
}

TEST_F(AppDataTest, FirstRunWithoutTemplatesWritesTheBuiltInTexts) {
    // nullopt means no template folder, so templates lying beside the test executable cannot
    // affect the result.
    const auto [settings, mapping] = ensure_settings_files(std::nullopt);
    EXPECT_EQ(settings, data_dir() / "settings.json");
    EXPECT_EQ(mapping, data_dir() / "mapping.json");
    EXPECT_EQ(read_file(settings), kDefaultSettings);
    EXPECT_EQ(default_settings_text(), kDefaultSettings);
    EXPECT_EQ(read_file(mapping), "{}\n");
}

TEST_F(AppDataTest, TemplatesAreCopiedAsTextWithoutParsing) {
    const fs::path templates = tmp / "templates";
    fs::create_directories(templates);
    // Not JSON at all, with Windows line breaks: copied as text, line breaks made native.
    write_file(templates / "mapping.json", "not json {\r\n\"a\": 1\r\n");

    const auto [settings, mapping] = ensure_settings_files(templates);
    // There is no settings template yet, so each file falls back to its built-in text
    // independently of the other.
    EXPECT_EQ(read_file(settings), kDefaultSettings);
    EXPECT_EQ(read_file(mapping), "not json {\n\"a\": 1\n");

    write_file(templates / "settings.json", "{\"hub_port\": 6000}");
    // An existing file wins over a template, so it has to go before the new template can show.
    fs::remove(settings);
    ensure_settings_files(templates);
    EXPECT_EQ(read_file(settings), "{\"hub_port\": 6000}");
}

TEST_F(AppDataTest, ExistingFilesAreNeverTouchedAndMissingOnesComeBack) {
    const auto first = ensure_settings_files(std::nullopt);
    write_file(first.first, "damaged");
    write_file(first.second, "");

    const auto second = ensure_settings_files(std::nullopt);
    EXPECT_EQ(second, first);
    EXPECT_EQ(read_file(first.first), "damaged");
    EXPECT_EQ(read_file(first.second), "");

    fs::remove(first.first);
    // Only the absent file is written again; the empty mapping counts as present and does not
    // become "{}".
    ensure_settings_files(std::nullopt);
    EXPECT_EQ(read_file(first.first), kDefaultSettings);
    EXPECT_EQ(read_file(first.second), "");
}

TEST_F(AppDataTest, PackagedTemplatesSitBesideTheExecutable) {
    const fs::path beside = fs::path(COPIER_BIN_DIR) / "data";
    const auto found = get_packaged_data_dir();
    if (fs::is_directory(beside)) {
        ASSERT_TRUE(found.has_value());
        // Compares the folders themselves, so two spellings of one path still match.
        EXPECT_TRUE(fs::equivalent(*found, beside));
    } else {
        EXPECT_FALSE(found.has_value());
        EXPECT_FALSE(fs::exists(beside));  // looking for it created nothing
    }
    // The default entry point uses that folder and yields the same paths.
    const auto paths = ensure_settings_files();
    EXPECT_EQ(paths.first, data_dir() / "settings.json");
    EXPECT_TRUE(fs::exists(paths.second));
}

TEST_F(AppDataTest, FolderThatCannotBeCreatedRaises) {
    // A regular file cannot hold subfolders, so creation fails whatever rights the user running
    // the test has.
    write_file(tmp / "blocker", "a file where a folder should be");
    ScopedEnv blocked("APPDATA", (tmp / "blocker").string().c_str());
    EXPECT_THROW(ensure_settings_files(std::nullopt), fs::filesystem_error);
    EXPECT_THROW(get_logs_dir(), fs::filesystem_error);
}

}  // namespace
}  // namespace copier::appdata

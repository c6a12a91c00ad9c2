// The update script run for real by cmd: it waits for the old program, replaces its executable,
// and starts the new one, also when the folders' names hold letters outside ASCII.
#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "update/update_script.h"

namespace copier::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::read_file;

fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

const fs::path kProbe = fs::path(COPIER_BIN_DIR) / "update_probe.exe";

// The files in `dir` whose names start with `prefix`, once there are `count` of them.
std::vector<fs::path> wait_for_notes(const fs::path& dir, const std::string& prefix,
                                     std::size_t count, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0 &&
                fs::file_size(entry.path()) > 0)
                found.push_back(entry.path());
        }
        if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
        std::this_thread::sleep_for(50ms);
    }
}

struct UpdateScriptRun : ::testing::Test {
    testutil::TempDir tmp;
    // A user whose name the OEM code page can write, as on a Western system.
    const fs::path user = tmp.path() / utf8_path("users/J\xC3\xB6rg");
    const fs::path roaming = user / "AppData" / "Roaming";
    const fs::path data_root = roaming / "Halvorex" / "Slave";
    const fs::path app = user / utf8_path("Programme \xC3\x84pfel") / "mt5_slave.exe";
    const fs::path staged = data_root / "updates" / "mt5_slave_2.0.0.exe";
    const fs::path notes = tmp.path() / "notes";
    testutil::ScopedEnv probe_dir{"COPIER_PROBE_DIR", notes.string().c_str()};

    void SetUp() override {
        ASSERT_TRUE(fs::exists(kProbe)) << kProbe;
        for (const auto& dir : {app.parent_path(), staged.parent_path(), notes})
            fs::create_directories(dir);
        fs::copy_file(kProbe, app);
        fs::copy_file(kProbe, staged);
        std::ofstream(staged, std::ios::binary | std::ios::app) << "PROBE-TAG:2.0.0";
    }
};

TEST_F(UpdateScriptRun, WaitsForTheOldProgramReplacesItAndStartsTheNewOne) {
    // The old version is still running while the script starts, as it is when the application
    // hands over to the script and ends.
    testutil::ChildProcess old({app.string(), "--hold", "2500"});
    ASSERT_EQ(wait_for_notes(notes, "started-", 1).size(), 1u);

    ScriptTiming timing;
    timing.initial_wait_s = 1;
    timing.retry_pause_s = 1;
    timing.attempts = 30;
    const fs::path script = apply_update_via_bat(staged, ApplyOptions{data_root, app, timing, {}});
    EXPECT_EQ(script, data_root / "apply_update.bat");

    const auto started = wait_for_notes(notes, "started-", 2);
    ASSERT_EQ(started.size(), 2u) << "the new version was not started";
    EXPECT_EQ(old.wait_exit(10), 0);
    const auto ended = wait_for_notes(notes, "ended-", 1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(read_file(ended[0]), "none");

    // The program started last is the new build, from the old build's place.
    std::size_t new_builds = 0;
    for (const auto& note : started) new_builds += read_file(note) == "2.0.0" ? 1 : 0;
    EXPECT_EQ(new_builds, 1u);
    EXPECT_TRUE(read_file(app) == read_file(staged));  // (not EXPECT_EQ: binary text)
    // It started only once the old one had ended.
    for (const auto& note : started) {
        if (read_file(note) == "2.0.0") {
            EXPECT_GE(fs::last_write_time(note), fs::last_write_time(ended[0]));
        }
    }
}

}  // namespace
}  // namespace copier::updater

#endif

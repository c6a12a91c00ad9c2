// What the data folder relies on from the platform: the account key store (DPAPI on Windows,
// a private file elsewhere), replacing a file in one step (on Windows also while another handle
// holds it for a moment), a data root under a folder name with
// non-ASCII characters, and readable texts for system error codes.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/appdata.h"
#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/secret_store.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <winsock2.h>
// (after winsock2.h, which must come first)
#include <windows.h>
#else
#include <cerrno>
#endif

namespace copier {
namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::ScopedEnv;
using testutil::TempDir;

fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

TEST(PlatformFiles, KeyStoreWritesReadsBackAndRemoves) {
    TempDir tmp;
    const secret_store::SecretStore store(tmp / "account_key.dat");
    EXPECT_EQ(store.load(), std::nullopt);

    const std::string key = "k\xC3\xA9y-\xE2\x82\xAC-42";  // "kéy-€-42"
    store.save(key);
    ASSERT_TRUE(fs::exists(store.path()));
    EXPECT_EQ(store.load(), key);
#ifdef _WIN32
    // Kept encrypted for this user, never as the plain key.
    EXPECT_EQ(read_file(store.path()).find("-42"), std::string::npos);
#else
    EXPECT_EQ(fs::status(store.path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    store.save("second");
    EXPECT_EQ(store.load(), "second");

    store.remove();
    EXPECT_FALSE(fs::exists(store.path()));
    EXPECT_EQ(store.load(), std::nullopt);
    store.remove();  // nothing to remove is no failure
}

TEST(PlatformFiles, AtomicReplaceOverExistingAndReadOnlyTargets) {
    TempDir tmp;
    const fs::path target = tmp / "settings.json";
    files::write_file_atomic(target, "first");
    EXPECT_EQ(read_file(target), "first");
    files::write_file_atomic(target, "second, longer than the first");
    EXPECT_EQ(read_file(target), "second, longer than the first");

    fs::permissions(target,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    files::write_file_atomic(target, "third");
    EXPECT_EQ(read_file(target), "third");
    // Nothing but the target is left in the folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

#ifdef _WIN32
// Another program holding the target open without FILE_SHARE_DELETE, as a virus scanner, a
// backup or the indexer does, refuses its replacement for that moment: the write waits for it,
// within REPLACE_RETRY_WINDOW, and fails cleanly beyond it.
TEST(PlatformFiles, AReplaceWaitsForAnotherHandleOnTheTarget) {
    using namespace std::chrono;
    struct Case {
        milliseconds held;
        bool replaced;
    };
    for (const Case c : {Case{milliseconds{300}, true}, Case{milliseconds{3500}, false}}) {
        SCOPED_TRACE(c.held.count());
        TempDir tmp;
        const fs::path target = tmp / "mapping.json";
        files::write_file_atomic(target, "old");
        HANDLE held =
            ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        std::thread holder([&] {
            std::this_thread::sleep_for(c.held);
            ::CloseHandle(held);
        });
        const auto started = steady_clock::now();
        bool threw = false;
        try {
            files::write_file_atomic(target, "new");
        } catch (const RuntimeError& error) {
            threw = true;
            EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos)
                << error.what();
        }
        const auto took = steady_clock::now() - started;
        holder.join();
        EXPECT_EQ(threw, !c.replaced);
        EXPECT_EQ(files::read_file(target), c.replaced ? "new" : "old");
        // It did wait (the handle really refused the replace), and not past the window.
        EXPECT_GE(took, c.replaced ? c.held - milliseconds{50} : files::REPLACE_RETRY_WINDOW);
        EXPECT_LT(took, c.replaced ? c.held + milliseconds{1500}
                                   : files::REPLACE_RETRY_WINDOW + milliseconds{1500});
        std::size_t entries = 0;  // no temporary left either way
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp.path())) ++entries;
        EXPECT_EQ(entries, 1u);
    }
}
#endif

TEST(PlatformFiles, DataRootUnderANonAsciiAppData) {
    TempDir tmp;
    const std::string roaming_text =
        (tmp.path() / "users").string() + "/J\xC3\xB6rg \xD0\x98\xE2\x82\xAC/AppData/Roaming";
    const fs::path roaming = utf8_path(roaming_text);
    ScopedEnv appdata("APPDATA", roaming_text.c_str());

    const fs::path root = appdata::get_appdata_root();
    EXPECT_EQ(root, roaming / "Halvorex" / "Slave");
    EXPECT_TRUE(fs::is_directory(root));
    const auto [settings, mapping] = appdata::ensure_settings_files(std::nullopt);
    EXPECT_EQ(settings, root / "data" / "settings.json");
    EXPECT_EQ(read_file(settings), appdata::default_settings_text());
    EXPECT_EQ(files::read_file(mapping), "{}\n");

    files::write_file_atomic(mapping, "{\"1\": 2}\n");
    EXPECT_EQ(files::read_file(mapping), "{\"1\": 2}\n");
    const secret_store::SecretStore store(root / "data" / "account_key.dat");
    store.save("key");
    EXPECT_EQ(store.load(), "key");
}

TEST(PlatformFiles, SystemErrorTextsAreNeverEmpty) {
#ifdef _WIN32
    const int refused = WSAECONNREFUSED;
#else
    const int refused = ECONNREFUSED;
#endif
    const std::string text = system_error_text(refused);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("error "), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
    EXPECT_FALSE(system_error_text(987654).empty());
}

}  // namespace
}  // namespace copier

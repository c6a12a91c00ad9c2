// The program itself, started more than once on one data folder: the second copy refuses with
// a message naming the folder, and a copy started while the first one is ending waits for it.

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/instance_lock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace copier::app {
namespace {

using testutil::ChildProcess;

std::vector<std::string> program() {
    return {std::string(COPIER_BIN_DIR) + "/mt5_slave"};
}

// True once some process holds the folder's lock (a probe that gets it lets it go at once).
bool held_by_someone(const std::filesystem::path& folder, double timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            if (!instance::InstanceLock::acquire(folder, 0.0)) return true;
        } catch (...) {
            // The program has not made the folder yet.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(SingleInstance, ASecondCopyRefusesAndACopyStartedAsTheFirstEndsTakesOver) {
    testutil::TempDir root;
    testutil::ScopedEnv appdata("APPDATA", root.path());
    testutil::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    testutil::ScopedEnv backend("MT5_BACKEND", "sim");
    const std::filesystem::path data_folder = root.path() / "Halvorex" / "Slave" / "data";

    ChildProcess first(program());
    ASSERT_TRUE(held_by_someone(data_folder, 30.0));

    ChildProcess second(program());
    const std::optional<int> code = second.wait_exit(30.0);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    // Qt may write notes of its own to standard error first.
    std::optional<std::string> message;
    while (auto line = second.read_err_line(5.0)) {
        if (line->find("Another copy") != std::string::npos) {
            message = line;
            break;
        }
    }
    ASSERT_TRUE(message);
    EXPECT_NE(message->find(data_folder.string()), std::string::npos) << *message;

    // The third copy starts while the first still runs, and gets the folder once it is gone.
    ChildProcess third(program());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    first.signal(SIGKILL);
    ASSERT_TRUE(first.wait_exit(10.0));
    EXPECT_TRUE(held_by_someone(data_folder, 10.0));
    EXPECT_FALSE(third.wait_exit(1.0)) << "the third copy refused instead of waiting";
}

}  // namespace
}  // namespace copier::app

// The single-copy lock of a data folder, taken twice within this process: each take opens the
// lock file afresh, so the system treats the two as strangers, as it would two processes.

#include "core/instance_lock.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace copier::instance {
namespace {

using Clock = std::chrono::steady_clock;

TEST(InstanceLock, OneHolderAtATimeAndAWaitingTakerGetsItWhenReleased) {
    testutil::TempDir dir;
    auto first = InstanceLock::acquire(dir.path(), 0.0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path(), dir.path() / LOCK_FILE_NAME);

    const auto start = Clock::now();
    EXPECT_FALSE(InstanceLock::acquire(dir.path(), 0.3));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));  // it did wait

    // Released while the next taker waits, as when an update restarts the program.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        first.reset();
    });
    auto second = InstanceLock::acquire(dir.path(), 5.0);
    release.join();
    EXPECT_TRUE(second);

    testutil::TempDir other;
    EXPECT_TRUE(InstanceLock::acquire(other.path(), 0.0));  // another folder is another lock
}

TEST(InstanceLock, AFolderThatCannotHoldTheLockFileIsAFailureNotABusyFolder) {
    testutil::TempDir dir;
    EXPECT_ANY_THROW(InstanceLock::acquire(dir.path() / "missing", 0.0));
}

TEST(InstanceLock, TheMessageNamesTheFolder) {
    const std::string text = folder_in_use_message("/home/ana/.halvorex/Slave/data");
    EXPECT_NE(text.find("/home/ana/.halvorex/Slave/data"), std::string::npos);
    EXPECT_NE(text.find("Another copy"), std::string::npos);
}

}  // namespace
}  // namespace copier::instance

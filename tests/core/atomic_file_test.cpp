#include "core/atomic_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace copier::files {
namespace {

namespace fs = std::filesystem;

constexpr int kWrites = 300;

// A content that names its writer in every byte, long enough that a write is not one syscall
// on every file system and a shared temporary would be caught half rewritten.
std::string content_of(char writer) {
    return std::string(48 * 1024, writer);
}

// Writes `path` over and over; false at the first failure.
bool write_many(const fs::path& path, char writer) {
    try {
        for (int i = 0; i < kWrites; ++i) write_file_atomic(path, content_of(writer));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Two processes, and two threads in one of them, replace one file at once: each write lands
// whole, none fails, and no temporary is left behind.
TEST(WriteFileAtomic, ConcurrentWritersNeverShareATemporary) {
    testutil::TempDir dir;
    const fs::path path = dir / "settings.json";
    write_file_atomic(path, content_of('0'));

    const pid_t child = fork();  // before any thread of this test exists
    ASSERT_GE(child, 0);
    if (child == 0) _exit(write_many(path, 'c') ? 0 : 1);

    std::atomic<bool> writers_ok[2] = {true, true};
    std::atomic<int> running{2};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            writers_ok[w] = write_many(path, static_cast<char>('a' + w));
            --running;
        });
    }
    int torn = 0;
    int reads = 0;
    while (running > 0) {
        const std::string seen = read_file(path);
        ++reads;
        const bool whole = seen.size() == content_of('0').size() &&
                           seen.find_first_not_of(seen.front()) == std::string::npos;
        if (!whole) ++torn;
    }
    for (auto& t : writers) t.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";
    EXPECT_TRUE(writers_ok[0]);
    EXPECT_TRUE(writers_ok[1]);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace copier::files

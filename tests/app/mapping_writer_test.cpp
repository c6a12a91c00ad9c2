// The mapping writer: changes saved off the caller's thread in their order, a burst merged into
// few saves, a failed save made good by the next change, and a bounded wait when the disk does
// not answer.

#include "app/mapping_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace copier::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MappingWriterTest : public ::testing::Test {
  protected:
    testutil::TempDir dir;
    fs::path path = dir / "mapping.json";
    testutil::CapturedLog log;
};

TEST_F(MappingWriterTest, ChangesReachTheFileInTheirOrderAndABurstTakesFewSaves) {
    TicketMapping loaded;
    loaded.store("7", 70);
    MappingWriter writer(path, loaded, log.logger());
    writer.store("1", 10);
    writer.store("7", 71);  // a key stored again keeps its place
    ASSERT_TRUE(writer.wait(5s));
    EXPECT_EQ(testutil::read_file(path), "{\n  \"7\": 71,\n  \"1\": 10\n}");

    writer.clear();
    writer.store("2", 20);
    ASSERT_TRUE(writer.wait(5s));
    EXPECT_EQ(testutil::read_file(path), "{\n  \"2\": 20\n}");

    const std::uint64_t saves_before = writer.saves();
    TicketMapping expected;
    expected.store("2", 20);
    for (int i = 0; i < 500; ++i) {
        writer.store(std::to_string(1000 + i), 5000 + i);
        expected.store(std::to_string(1000 + i), 5000 + i);
    }
    ASSERT_TRUE(writer.wait(5s));
    EXPECT_EQ(testutil::read_file(path), mapping_file_text(expected));
    // Each save flushes to disk; 500 changes handed over in a row share a few of them.
    EXPECT_LT(writer.saves() - saves_before, 100u);
    EXPECT_FALSE(fs::exists(dir / "mapping.json.tmp"));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(MappingWriterTest, FailedSaveIsLoggedAndTheNextChangeSavesEverything) {
    fs::create_directory(dir / "mapping.json.tmp");  // the temporary path is taken
    MappingWriter writer(path, TicketMapping{}, log.logger());
    writer.store("1", 11);
    ASSERT_TRUE(writer.wait(5s));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(log.matching("mapping_save_failed").size(), 1u);

    fs::remove(dir / "mapping.json.tmp");
    writer.store("2", 22);
    ASSERT_TRUE(writer.wait(5s));
    EXPECT_EQ(testutil::read_file(path), "{\n  \"1\": 11,\n  \"2\": 22\n}");
    EXPECT_EQ(log.matching("mapping_save_failed").size(), 1u);
}

TEST_F(MappingWriterTest, WaitGivesUpWhenTheDiskDoesNotAnswerAndClosingDoesNotWaitAgain) {
    // Opening a FIFO for writing blocks until someone reads it: a save that hangs.
    const fs::path tmp = dir / "mapping.json.tmp";
    ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
    {
        MappingWriter writer(path, TicketMapping{}, log.logger());
        writer.store("1", 11);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(writer.wait(200ms));
        EXPECT_FALSE(writer.wait(5s));  // the disk already failed to answer: no second wait
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }  // the writer goes without waiting; its thread still hangs in the save
    // Lets the hung save go on (it fails on the FIFO), so that the thread ends.
    const int reader = ::open(tmp.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(log.wait_for("mapping_save_failed", 5.0));
    ::close(reader);
}

}  // namespace
}  // namespace copier::app

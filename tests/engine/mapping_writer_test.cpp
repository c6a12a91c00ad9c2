// The mapping writer: changes saved off the caller's thread in their order, a burst merged into
// few saves, a failed save made good by the next change, and a bounded wait when the disk does
// not answer.

#include "engine/mapping_writer.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "support/captured_log.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace copier::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::with_file_line_breaks;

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
    EXPECT_EQ(testutil::read_file(path), with_file_line_breaks("{\n  \"7\": 71,\n  \"1\": 10\n}"));

    writer.clear();
    writer.store("2", 20);
    ASSERT_TRUE(writer.wait(5s));
    EXPECT_EQ(testutil::read_file(path), with_file_line_breaks("{\n  \"2\": 20\n}"));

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
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(MappingWriterTest, TheBookTakesALineAChangeAndIsWrittenWholeOnceItsJournalOutgrowsIt) {
    const fs::path book_path = pair_book_path(path);
    const fs::path journal = pair_journal_path(book_path);
    const auto journal_lines = [&] {
        const std::string text = fs::exists(journal) ? testutil::read_file(journal) : "";
        return std::count(text.begin(), text.end(), '\n');
    };
    MappingWriter writer(path, TicketMapping{}, log.logger());
    PairBook expected;
    for (int i = 0; i < 10; ++i) {
        const std::string key = std::to_string(500 + i);
        writer.store_facts(key, {1.0, 1.0, "EURUSD", "BUY", 0.5});
        expected.store(key, {1.0, 1.0, "EURUSD", "BUY", 0.5});
    }
    writer.not_copied("600", "symbol_blocked");
    expected.not_copied("600", "symbol_blocked");
    ASSERT_TRUE(writer.wait(5s));
    EXPECT_FALSE(fs::exists(book_path));
    EXPECT_EQ(journal_lines(), 11);
    EXPECT_EQ(load_pair_book(book_path, log.logger()), expected);

    // Many partial closes of one pair: the journal would outgrow the book, which is written whole.
    for (int i = 0; i < 400; ++i) {
        writer.master_closed("500", 0.001);
        expected.master_closed("500", 0.001);
    }
    ASSERT_TRUE(writer.wait(5s));
    EXPECT_TRUE(fs::exists(book_path));
    EXPECT_LT(journal_lines(), 300);
    EXPECT_EQ(load_pair_book(book_path, log.logger()), expected);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(MappingWriterTest, AJournalLeftByAnEarlierRunIsFoldedIntoTheBookAtTheFirstChange) {
    const fs::path book_path = pair_book_path(path);
    const fs::path journal = pair_journal_path(book_path);
    // The last run's journal ends in a line cut off by a crash; an append would run on from it.
    files::append_file(
        journal, pair_journal_line("7", {1.0, 1.0, "EURUSD", "BUY", 0.5}) + "{\"pair\":\"8\",\"sy");
    PairBook book = load_pair_book(book_path, log.logger());
    MappingWriter writer(path, TicketMapping{}, log.logger(), nullptr, book);
    writer.store_facts("9", {2.0, 2.0, "XAUUSD", "SELL", 0.2});
    book.store("9", {2.0, 2.0, "XAUUSD", "SELL", 0.2});
    ASSERT_TRUE(writer.wait(5s));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(load_pair_book(book_path, log.logger()), book);
    EXPECT_TRUE(book.find("7"));
}

#ifndef _WIN32  // a file-size limit needs POSIX resource limits
TEST_F(MappingWriterTest, FailedSaveIsLoggedAndTheNextChangeSavesEverything) {
    // A file-size limit smaller than the file: the save fails as on a full disk.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    MappingWriter writer(path, TicketMapping{}, log.logger());
    writer.store("1", 11);
    const bool waited = writer.wait(5s);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(waited);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(log.matching("mapping_save_failed").size(), 1u);

    writer.store("2", 22);
    ASSERT_TRUE(writer.wait(5s));
    EXPECT_EQ(testutil::read_file(path), with_file_line_breaks("{\n  \"1\": 11,\n  \"2\": 22\n}"));
    EXPECT_EQ(log.matching("mapping_save_failed").size(), 1u);
}
#endif

TEST_F(MappingWriterTest, WaitGivesUpWhenTheDiskDoesNotAnswerAndClosingDoesNotWaitAgain) {
    // A save that hangs until the test lets the disk answer.
    std::promise<void> disk_answers;
    std::shared_future<void> answered = disk_answers.get_future().share();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto hanging_save = [answered, finished](const TicketMapping&, const fs::path&,
                                             const logging::LoggerPtr&) {
        answered.wait();
        finished->store(true);
        return false;
    };
    {
        MappingWriter writer(path, TicketMapping{}, log.logger(), hanging_save);
        writer.store("1", 11);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(writer.wait(200ms));
        EXPECT_FALSE(writer.wait(5s));  // the disk already failed to answer: no second wait
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }  // the writer goes without waiting; its thread still hangs in the save
    disk_answers.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!finished->load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(finished->load());
}

}  // namespace
}  // namespace copier::engine

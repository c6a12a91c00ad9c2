/*
 * Checks the logging module from level names up to file rotation. The LoggerTest cases build a
 * logger with setup_logger, write records, and compare what drain_all takes from the queue with
 * the file read back and the captured stderr. RotationTest leaves that setup aside and drives the
 * file sink directly with records of a set byte length, so that file sizes can be worked out
 * exactly. Because named loggers outlive a single test, setups take a fresh name from unique_name,
 * and a name is used twice only where the second setup is the point.
 */
#include "core/logger.h"

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/errors.h"
#include "core/rotating_file_sink.h"
#include "support/temp_dir.h"

// Exported and not inlined, so that the trace can name it.
namespace trace_probe {
[[gnu::noinline]] void raise_for_logger_test() {
    // Type and message come back as the last line of the logged trace, "RuntimeError: boom".
    throw copier::RuntimeError("boom");
}
}  // namespace trace_probe

namespace copier::logging {
namespace {

namespace fs = std::filesystem;
using testutil::ScopedEnv;
using testutil::TempDir;

using testutil::read_file;

std::vector<LogRecordItem> drain_all(LogQueue& q) {
    // Cast to size_t, -1 becomes the largest value, so the drain has no practical limit and
    // empties the queue.
    return q.drain(static_cast<std::size_t>(-1));
}

// A logger name no other test uses, since the registry lives for the whole process.
std::string unique_name() {
    // The atomic post-increment gives logger_test_0, logger_test_1 and so on, without a repeat
    // even between threads.
    static std::atomic<int> counter{0};
    return "logger_test_" + std::to_string(counter++);
}

TEST(LoggerLevels, NamesAndNumbers) {
    // Case does not matter, and warn and fatal are accepted as short forms. Text that is no known
    // name falls back to 20: a leading space is not trimmed, and "25" is not read as a number.
    const std::pair<const char*, int> names[] = {
        {"DEBUG", 10}, {"debug", 10},   {"Info", 20},     {"WARNING", 30},
        {"warn", 30},  {"ERROR", 40},   {"critical", 50}, {"FATAL", 50},
        {"", 20},      {"verbose", 20}, {" INFO", 20},    {"25", 20},
    };
    for (const auto& [name, level] : names) EXPECT_EQ(level_from_name(name), level) << name;

    EXPECT_EQ(level_name(10), "DEBUG");
    EXPECT_EQ(level_name(30), "WARNING");
    EXPECT_EQ(level_name(50), "CRITICAL");
    // A number without a name of its own is still shown, so the level is not lost from the line.
    EXPECT_EQ(level_name(25), "Level 25");
}

// A console that falls behind a flood keeps the newest lines and is told how many it lost.
TEST(LogQueueBound, KeepsTheNewestItemsAndSaysHowManyWentFirst) {
    LogQueue q(3);
    for (int i = 1; i <= 5; ++i) q.put({INFO, "line " + std::to_string(i)});
    EXPECT_EQ(q.size(), 3u);
    const std::vector<LogRecordItem> items = drain_all(q);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].level, WARNING);
    // rfind with position 0 can match only at the very start, so this is a test for the prefix.
    EXPECT_EQ(items[0].msg.rfind("console_lines_dropped count=2 ", 0), 0u) << items[0].msg;
    EXPECT_EQ(items[1].msg, "line 3");
    EXPECT_EQ(items[3].msg, "line 5");
    q.put({INFO, "line 6"});
    EXPECT_EQ(drain_all(q).size(), 1u);  // told once
    EXPECT_EQ(LogQueue().size(), 0u);
    EXPECT_EQ(LogQueue::DEFAULT_MAX_ITEMS, 10000u);
}

TEST(LoggerLevels, GivenLevelThenEnvironmentThenInfo) {
    struct Case {
        Level given;
        const char* env;  // nullptr: SLAVE_LOG_LEVEL unset
        int expected;
    };
    // A given level wins over the environment even when it is no use: an empty string beside
    // "debug" gives INFO, not DEBUG. Only an absent level lets SLAVE_LOG_LEVEL decide, and an
    // unset, empty or unknown value there ends at INFO. The number 25 is taken as it is, unlike
    // the text "25".
    const Case cases[] = {
        {{}, nullptr, INFO},
        {{}, "debug", DEBUG},
        {{}, "nonsense", INFO},
        {{}, "", INFO},
        {{}, "fatal", CRITICAL},
        {25, "debug", 25},
        {std::string("warn"), "debug", WARNING},
        {std::string(""), "debug", INFO},
    };
    for (const auto& c : cases) {
        ScopedEnv env("SLAVE_LOG_LEVEL", c.env);
        EXPECT_EQ(resolve_level(c.given), c.expected) << (c.env ? c.env : "(unset)");
    }
}

class LoggerTest : public ::testing::Test {
  protected:
    TempDir tmp;
    std::shared_ptr<LogQueue> q = std::make_shared<LogQueue>();
    // Nothing in the fixture creates logs or nested, so reading this file back also shows that the
    // setup makes missing parent folders.
    fs::path log_file = tmp / "logs" / "nested" / "slave.log";
};

TEST_F(LoggerTest, OneLineFormatForQueueFileAndStream) {
    ::testing::internal::CaptureStderr();
    auto log = setup_logger(unique_name(), q, log_file.string(), "INFO");
    log->info("startup_ok");
    log->debug("rx OPEN ignored execution_off");
    const std::string err = ::testing::internal::GetCapturedStderr();

    const auto items = drain_all(*q);
    // The debug record is below INFO and reaches no outlet, which leaves one item.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].level, INFO);
    EXPECT_TRUE(std::regex_match(
        items[0].msg, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \| INFO \| startup_ok)")))
        << items[0].msg;
    // The queue item carries no line end of its own; the file and stderr hold the same text with
    // one newline added.
    EXPECT_EQ(read_file(log_file), items[0].msg + "\n");
    EXPECT_EQ(err, items[0].msg + "\n");
}

TEST_F(LoggerTest, EnvironmentLevelDecidesWhenNoneIsGiven) {
    {
        ScopedEnv env("SLAVE_LOG_LEVEL", nullptr);
        // The level argument is left out here, so the variable has to be in place before this
        // call.
        auto log = setup_logger(unique_name(), q, log_file.string());
        ::testing::internal::CaptureStderr();
        log->debug("hidden");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(q->size(), 0u);
        EXPECT_EQ(read_file(log_file), "");
    }
    {
        ScopedEnv env("SLAVE_LOG_LEVEL", "debug");
        auto log = setup_logger(unique_name(), q, {});
        ::testing::internal::CaptureStderr();
        log->debug("shown");
        ::testing::internal::GetCapturedStderr();
        const auto items = drain_all(*q);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_TRUE(items[0].msg.ends_with(" | DEBUG | shown"));
    }
}

TEST_F(LoggerTest, ArbitraryNumericLevelFiltersAndIsNamed) {
    auto log = setup_logger(unique_name(), q, {}, 25);
    ::testing::internal::CaptureStderr();
    // The threshold includes its own value: with 25 set, 24 and 20 (INFO) are dropped, while 25
    // and 30 (WARNING) pass.
    log->log(24, "below");
    log->log(25, "at");
    log->info("info is 20");
    log->warning("warned");
    ::testing::internal::GetCapturedStderr();

    const auto items = drain_all(*q);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].level, 25);
    EXPECT_TRUE(items[0].msg.ends_with(" | Level 25 | at")) << items[0].msg;
    EXPECT_EQ(items[1].level, WARNING);
    EXPECT_TRUE(items[1].msg.ends_with(" | WARNING | warned")) << items[1].msg;
}

TEST_F(LoggerTest, SecondSetupReplacesOutletsInsteadOfDoublingThem) {
    const std::string name = unique_name();
    auto first = setup_logger(name, q, log_file.string(), "INFO");
    // The console outlet takes hold of stderr when it is made (on Windows it keeps the system
    // handle), so the capture starts before the outlets it watches are built.
    ::testing::internal::CaptureStderr();
    auto second = setup_logger(name, q, log_file.string(), "INFO");
    // The same object comes back, so code that kept the first pointer writes through the new
    // outlets too.
    EXPECT_EQ(first, second);
    EXPECT_EQ(get_logger(name), second);

    second->info("once");
    const std::string err = ::testing::internal::GetCapturedStderr();

    // Had the second setup added its outlets beside the first ones, this count and the two line
    // counts below would be 2.
    EXPECT_EQ(q->size(), 1u);
    const std::string file = read_file(log_file);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(LoggerTest, UnusableLogFileLeavesTheOtherOutletsWorking) {
    // Two ways for a path to fail: no folder can be made beneath a plain file, and a folder cannot
    // be opened as a log file. Neither may throw out of setup_logger or silence the queue and
    // stderr.
    std::ofstream(tmp / "blocker") << "a file where a folder should be";
    fs::create_directories(tmp / "a_directory");
    for (const fs::path& bad : {tmp / "blocker" / "logs" / "slave.log", tmp / "a_directory"}) {
        ::testing::internal::CaptureStderr();
        auto log = setup_logger(unique_name(), q, bad.string(), "INFO");
        log->error("still_logged");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.ends_with(" | ERROR | still_logged\n")) << err;  // nothing else said
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        // Both passes share the queue, so it is emptied here for the next one to count from zero.
        EXPECT_EQ(drain_all(*q).size(), 1u);
    }
}

TEST_F(LoggerTest, FailureRecordIsOneItemWithTheLineThenTheTrace) {
    ::testing::internal::CaptureStderr();
    auto log = setup_logger(unique_name(), q, log_file.string(), "INFO");
    try {
        trace_probe::raise_for_logger_test();
    } catch (const std::exception& e) {
        log->exception("ui_action_failed", e);
    }
    try {
        throw std::invalid_argument("bad");
    } catch (...) {
        // No exception is handed over, so the record describes the one being handled. That works
        // only inside the catch block.
        log->exception("pump_failed");
    }
    ::testing::internal::GetCapturedStderr();

    const auto items = drain_all(*q);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].level, ERROR);
    const std::string& text = items[0].msg;
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(^\S+ \S+ \| ERROR \| ui_action_failed\nTraceback \(most recent call)")))
        << text;
#ifdef _WIN32
    // Frames are named by module and offset there: the program's debug information is not read.
    EXPECT_NE(text.find("\n  at logger_test.exe+0x"), std::string::npos) << text;
#else
    EXPECT_NE(text.find("raise_for_logger_test"), std::string::npos) << text;
#endif
    EXPECT_TRUE(text.ends_with("\nRuntimeError: boom")) << text;
    // A standard type keeps its std:: prefix, while the program's own error above is shown without
    // its namespace.
    EXPECT_TRUE(items[1].msg.ends_with("\nstd::invalid_argument: bad")) << items[1].msg;
    // The trace's inner line breaks are written as they stand, with a single newline closing each
    // record.
    EXPECT_EQ(read_file(log_file), items[0].msg + "\n" + items[1].msg + "\n");
}

// Records of exactly `len` bytes (newline included) through the sink under test.
class RotationTest : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path file = tmp / "slave.log";

    // The "%v" pattern writes the message alone, without time or level, so a record takes up its
    // text plus one newline byte on disk.
    std::shared_ptr<spdlog::logger> make(std::size_t max_bytes) {
        auto sink = std::make_shared<RotatingFileSink>(file, max_bytes);
        auto logger = std::make_shared<spdlog::logger>("rotation", sink);
        // "\n" named: spdlog's own default line end is "\r\n" on Windows.
        logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%v", spdlog::pattern_time_type::local, "\n"));
        return logger;
    }
    // The formatter's newline is the last byte, so record('a', 10) holds nine letters. len must be
    // at least 1: with 0 the subtraction wraps round and the string constructor throws.
    static std::string record(char fill, std::size_t len) { return std::string(len - 1, fill); }
    std::string backup(int i) const { return file.string() + "." + std::to_string(i); }
};

TEST_F(RotationTest, RotatesBeforeTheLimitWouldBeReachedAndKeepsFiveBackups) {
    auto logger = make(100);
    // Ten-byte records: nine fit (90 bytes); the tenth would make 100, so it starts a new file.
    for (int file_no = 0; file_no < 8; ++file_no) {
        // Each letter fills one file. The first 'b' record finds 90 bytes and forces a rotation;
        // eight letters make seven rotations, two more than there are backups.
        for (int i = 0; i < 9; ++i) logger->info(record(static_cast<char>('a' + file_no), 10));
    }
    const std::string last(9 * 10, 'h');
    EXPECT_EQ(read_file(file).size(), 90u);
    EXPECT_EQ(read_file(file)[0], 'h');
    // Newest predecessor first: .1 holds g, .5 holds c; a and b have dropped off.
    for (int i = 1; i <= 5; ++i) {
        const std::string content = read_file(backup(i));
        ASSERT_EQ(content.size(), 90u) << backup(i);
        EXPECT_EQ(content[0], static_cast<char>('h' - i)) << backup(i);
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp.path())) ++files;
    // The live file and its five backups; the two oldest were deleted, not renamed further.
    EXPECT_EQ(files, 6u);
}

TEST_F(RotationTest, CountsWhatTheFileAlreadyHeldAndNeverRotatesAnEmptyFile) {
    // The file exists before the sink does, so the sink has to start counting from the size on
    // disk and not from zero.
    std::ofstream(file, std::ios::binary) << std::string(95, 'x');
    {
        // The inner scope ends the logger and its sink before the files are removed below.
        auto logger = make(100);
        logger->info(record('y', 5));  // 95 + 5 = 100: rotate first
        EXPECT_EQ(read_file(backup(1)), std::string(95, 'x'));
        EXPECT_EQ(read_file(file), "yyyy\n");
    }
    fs::remove(file);
    fs::remove(backup(1));
    auto logger = make(100);
    logger->info(record('z', 150));  // alone it exceeds the limit, but there is nothing to move
    EXPECT_FALSE(fs::exists(backup(1)));
    EXPECT_EQ(read_file(file).size(), 150u);
    // Now the file holds 150 bytes and is no longer empty, so even a short record moves it aside
    // first.
    logger->info(record('w', 10));
    EXPECT_EQ(read_file(backup(1)).size(), 150u);
    EXPECT_EQ(read_file(file).size(), 10u);
}

TEST_F(LoggerTest, FileRotatesJustBelowOneMillionBytes) {
    // A null queue is allowed: the logger then writes to the file and stderr only.
    auto log = setup_logger(unique_name(), nullptr, log_file.string(), "INFO");
    const std::string payload(1000, 'p');
    ::testing::internal::CaptureStderr();
    int records = 0;
    // Time, level and separators take 33 bytes, so a line is 33 + 1000 + 1 = 1034 bytes. 967 lines
    // make 999,878 bytes, and record 968 starts the new file. The cap of 2000 ends the loop if no
    // rotation comes.
    while (!fs::exists(log_file.string() + ".1") && records < 2000) {
        log->info(payload);
        ++records;
    }
    ::testing::internal::GetCapturedStderr();

    const auto rotated = fs::file_size(log_file.string() + ".1");
    const auto line_size = read_file(log_file).size();  // the one record after the rotation
    EXPECT_LT(rotated, 1'000'000u);
    // With the next line added the old file would have reached the limit (999,878 + 1034 =
    // 1,000,912), so it was not rotated too early.
    EXPECT_GE(rotated + line_size, 1'000'000u);
}

TEST_F(LoggerTest, ConcurrentWritersNeverInterleaveOrLoseRecords) {
    const std::string name = unique_name();
    ::testing::internal::CaptureStderr();
    auto log = setup_logger(name, q, log_file.string(), "INFO");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; log is held by reference and must
        // outlive the threads, which the joins below ensure.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kPerThread; ++i) {
                log->info("worker=" + std::to_string(t) + " i=" + std::to_string(i));
            }
        });
    }
    // Rebuilding the outlets while records fly loses none and tears no line: each record goes
    // through either the old outlets or the new ones.
    setup_logger(name, q, log_file.string(), "INFO");
    // The counts below hold only once every writer has finished.
    for (auto& thread : threads) thread.join();
    ::testing::internal::GetCapturedStderr();

    const auto items = drain_all(*q);
    // 1200 records stay well under the queue's default bound of 10000, so none is pushed out and
    // no notice is added. At under 50 bytes a line the file stays far from rotation as well.
    EXPECT_EQ(items.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::istringstream file(read_file(log_file));
    const std::regex line(R"(\S+ \S+ \| INFO \| worker=\d i=\d+)");
    std::size_t lines = 0;
    for (std::string text; std::getline(file, text); ++lines) {
        // The whole line must match, so two records run together or one cut short would fail here.
        ASSERT_TRUE(std::regex_match(text, line)) << text;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace copier::logging

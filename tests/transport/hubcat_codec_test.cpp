// hubcat --encode / --decode, run as the built program with files for its standard streams.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/config.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

using copier::testutil::read_file;

class HubcatCodec : public ::testing::Test {
  protected:
    void SetUp() override {
        program_ = fs::path(COPIER_BIN_DIR) / "hubcat";
        ASSERT_TRUE(fs::exists(program_)) << program_ << " is not built";
        dir_ = fs::temp_directory_path() /
               ("hubcat_codec_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    Outcome run(std::vector<std::string> args, const std::string& input) {
        const fs::path in = dir_ / "in", out = dir_ / "out", err = dir_ / "err";
        std::ofstream(in, std::ios::binary) << input;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        args.insert(args.begin(), program_.string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        Outcome outcome;
        const int spawned =
            posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program_;
            return outcome;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = read_file(out);
        outcome.err = read_file(err);
        return outcome;
    }

    fs::path program_;
    fs::path dir_;
};

std::string frame(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)} +
           body;
}

TEST_F(HubcatCodec, EncodeWritesOneCompactFramePerLine) {
    const Outcome o =
        run({"--encode"}, "{\"event\": \"PING\"}\n\n   \n[1, 2.0, NaN]\r\n\"versi\xC3\xB3n\"");
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.out,
              frame(R"({"event":"PING"})") + frame("[1,2.0,NaN]") + frame("\"versi\xC3\xB3n\""));
    EXPECT_EQ(o.err, "");
}

TEST_F(HubcatCodec, DecodeWritesOneCompactLinePerFrame) {
    const Outcome o = run({"--decode"}, frame("{ \"a\" : 1.0, \"b\": \"\\u00e9\", \"a\": 2 }") +
                                            frame(" NaN ") + frame("[]"));
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.out, "{\"a\":2,\"b\":\"\xC3\xA9\"}\nNaN\n[]\n");
    EXPECT_EQ(o.err, "");

    const Outcome empty = run({"--decode"}, "");
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.out, "");
}

// A codec failure ends the run with its message; what came before it is still written.
TEST_F(HubcatCodec, CodecFailureStopsWithItsMessage) {
    const std::string too_long =
        "\"" + std::string(copier::config::MAX_FRAME_BYTES - 1, 'x') + "\"";
    struct Case {
        const char* mode;
        std::string input;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"--encode", "[1]\n{bad\n[2]\n", frame("[1]"),
         "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)\n"},
        {"--encode", "[1]\n" + too_long + "\n", frame("[1]"),
         "frame too large: 2097153 > 2097152\n"},
        {"--decode", frame("[1]") + frame("[2") + frame("[3]"), "[1]\n",
         "Expecting ',' delimiter: line 1 column 3 (char 2)\n"},
        {"--decode", frame("[1]") + std::string("\0\0\0\0", 4), "[1]\n",
         "invalid frame length: 0\n"},
        {"--decode", frame("[1]") + std::string("\0\0", 2), "[1]\n", "socket closed\n"},
        {"--decode", frame("[1]") + frame("[2]").substr(0, 6), "[1]\n", "socket closed\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = run({c.mode}, c.input);
        EXPECT_EQ(o.exit_code, 1) << c.err;
        EXPECT_EQ(o.out, c.out) << c.err;
        EXPECT_EQ(o.err, c.err);
    }
}

TEST_F(HubcatCodec, UnknownModeShowsUsage) {
    const Outcome o = run({"--bogus"}, "");
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_NE(o.err.find("usage: hubcat"), std::string::npos);
}

}  // namespace

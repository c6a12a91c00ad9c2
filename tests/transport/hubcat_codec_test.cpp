// hubcat --encode / --decode, run as the built program with files for its standard streams.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

using copier::testutil::read_file;

// Each test gets its own temporary directory, and run() may be called several times within it. A
// missing program is a fatal failure in SetUp, so the test body is then skipped.
class HubcatCodec : public ::testing::Test {
  protected:
    void SetUp() override {
        program_ = fs::path(COPIER_BIN_DIR) / "hubcat";
#ifdef _WIN32
        program_ += ".exe";
#endif
        ASSERT_TRUE(fs::exists(program_)) << program_ << " is not built";
    }

    Outcome run(std::vector<std::string> args, const std::string& input) {
        const fs::path in = dir_ / "in", out = dir_ / "out", err = dir_ / "err";
        // The temporary stream is destroyed at the end of this statement, so the input is flushed
        // and closed before the program opens it. Binary mode keeps \n and the frame bytes
        // unchanged on Windows.
        std::ofstream(in, std::ios::binary) << input;
        args.insert(args.begin(), program_.string());
        Outcome outcome;
        outcome.exit_code = copier::testutil::run_with_files(args, in, out, err);
        outcome.out = read_file(out);
        // Messages are console text, whose lines end in \r\n on Windows.
        for (const char c : read_file(err)) {
            if (c != '\r') outcome.err += c;
        }
        return outcome;
    }

    copier::testutil::TempDir dir_;
    fs::path program_;
};

// Builds the expected bytes without the codec under test. The body is taken as it stands, so it
// may be spaced out or malformed.
std::string frame(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)} +
           body;
}

// Blank lines yield no frame, a \r before the line end is dropped, and the last line counts even
// without a newline. 2.0 keeps its fraction.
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
    // MAX_FRAME_BYTES - 1 letters plus two quotes make a body one byte over the limit, 2097153.
    const std::string too_long =
        "\"" + std::string(copier::config::MAX_FRAME_BYTES - 1, 'x') + "\"";
    struct Case {
        const char* mode;
        std::string input;
        std::string out;
        std::string err;
    };
    // Every input starts with a good item whose output must survive. frame("[2") is a complete
    // frame holding broken JSON, whereas substr(0, 6) keeps the header and two of three body
    // bytes, so there the stream itself ends early.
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
    // Usage errors exit with 2, which sets them apart from codec failures, which exit with 1.
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_NE(o.err.find("usage: hubcat"), std::string::npos);
}

}  // namespace

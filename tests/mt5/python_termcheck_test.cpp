// termcheck against the stand-in package: what it prints and its exit status, ready or not.

#include <algorithm>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/support.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace copier {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The string exists for the whole run, so the c_str() pointers kept in the cases stay valid.
const std::string STANDIN_DIR = std::string(COPIER_SOURCE_DIR) + "/tests/python";

// What one run of termcheck left behind: its exit status and the lines it printed, in order.
struct Outcome {
    int exit_code = -1;
    std::vector<std::string> lines;
};

// One run and what it must give. The lines are a selection: termcheck may print others, and their
// order is not checked.
struct Case {
    const char* name;
    const char* config;       // stand-in configuration; null: none
    const char* python_path;  // PYTHONPATH
    const char* python;       // MT5_PYTHON; null: unset
    int exit_code;
    std::vector<std::string> lines;  // each must be printed
};

class Termcheck : public ::testing::Test {
  protected:
    // Runs the real executable as a child process. args is taken by value because the program's
    // path is inserted in front of it.
    Outcome run(const Case& c, std::vector<std::string> args = {}) {
        const std::string config_path = (dir / "standin.json").string();
        // The file is written and closed before the child starts. A later case overwrites it, and
        // a case without a configuration leaves the variable unset, so a file from an earlier case
        // is not read.
        if (c.config) std::ofstream(config_path) << c.config;
        // These three objects live until run returns, so the child starts with their values in its
        // environment.
        testutil::ScopedEnv config("MT5_STANDIN_CONFIG", c.config ? config_path.c_str() : nullptr);
        testutil::ScopedEnv path("PYTHONPATH", c.python_path);
        testutil::ScopedEnv python("MT5_PYTHON", c.python);
        args.insert(args.begin(), std::string(COPIER_BIN_DIR) + "/termcheck");
        testutil::ChildProcess child(args);
        Outcome r;
        while (auto line = child.read_line(30.0)) r.lines.push_back(*line);
        // The output is read to its end first, so the child cannot block on a full pipe while it
        // is being waited for. If it does not end in time the status is -1, which matches no case.
        r.exit_code = child.wait_exit(30.0).value_or(-1);
        return r;
    }
    testutil::TempDir dir;
};

TEST_F(Termcheck, ReportsWhatItFoundAndWhetherCopyingCanWork) {
    // Only the "ready" case exits with 0. Each other case breaks one precondition and expects
    // status 1 with a NOT READY line that names the cause.
    const Case cases[] = {
        {"ready",
         nullptr,
         STANDIN_DIR.c_str(),
         nullptr,
         0,
         {"MetaTrader5: 5.0.4803", "initialize: ok",
          "account: login=5012345 server=StandIn-Demo balance=10000.0",
          "terminal: build=4755 automated trading=allowed", "symbols: 2",
          "READY: this machine can copy trades"}},
        {"no terminal",
         R"({"initialize": false})",
         STANDIN_DIR.c_str(),
         nullptr,
         1,
         {"initialize: failed (-10003, 'IPC initialize failed, MetaTrader 5 x64 not found')",
          "NOT READY: the terminal did not initialize: (-10003, 'IPC initialize failed, "
          "MetaTrader 5 x64 not found')"}},
        {"AutoTrading off",
         R"({"terminal": {"trade_allowed": false}})",
         STANDIN_DIR.c_str(),
         nullptr,
         1,
         {"terminal: build=4755 automated trading=NOT allowed",
          "NOT READY: automated trading is off: turn on Algo Trading in the terminal"}},
        {"no symbols",
         R"({"symbols": []})",
         STANDIN_DIR.c_str(),
         nullptr,
         1,
         {"symbols: 0", "NOT READY: the terminal lists no symbols"}},
        {"no package",
         nullptr,
         "",
         nullptr,
         1,
         {"NOT READY: import MetaTrader5 failed: ModuleNotFoundError: No module named "
          "'MetaTrader5' (Python "}},
        {"no Python",
         nullptr,
         STANDIN_DIR.c_str(),
         "/nonexistent/python3",
         1,
         {"NOT READY: no usable Python (tried MT5_PYTHON=/nonexistent/python3: cannot start: No "
          "such file or directory)"}},
    };
    for (const Case& c : cases) {
        // Adds the case's name to each failure reported in this pass.
        SCOPED_TRACE(c.name);
        const Outcome r = run(c);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // Each expected line, or its beginning when it ends in "(Python ".
        for (const auto& line : c.lines) {
            // The text after "(Python " holds the version and path of the local interpreter, which
            // differ between machines, so only the beginning is compared.
            const bool prefix = line.ends_with("(Python ");
            EXPECT_TRUE(std::any_of(r.lines.begin(), r.lines.end(), [&](const std::string& l) {
                return prefix ? l.starts_with(line) : l == line;
            })) << line;
        }
        // The case that sets MT5_PYTHON names an interpreter that does not exist, so there is no
        // path to report. In the others the interpreter comes first, even when the package is
        // missing.
        if (c.python == nullptr) {
            EXPECT_THAT(r.lines.at(0), HasSubstr("python: /"));
        }
    }
}

TEST_F(Termcheck, TheTerminalPathGoesToInitialize) {
    // The expected lines are empty because run does not look at them. The test checks the result
    // itself.
    const Outcome r = run({"path", nullptr, STANDIN_DIR.c_str(), nullptr, 0, {}},
                          {"--terminal", "C:\\MT5\\terminal64.exe"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.lines, Contains("initialize: ok (C:\\MT5\\terminal64.exe)"));
}

}  // namespace
}  // namespace copier

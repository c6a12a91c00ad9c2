// Choosing the Python backend from the environment, and its failures: each ends the action as
// "unavailable" and leaves one error line saying what was tried and why it failed. The first
// test runs before any interpreter is started in the process (gtest keeps declaration order).

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "mt5/mt5_adapter.h"
#include "mt5/python_runtime.h"
#include "support/captured_log.h"
#include "support/failure_text.h"
#include "support/support.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace copier::mt5 {
namespace {

using ::testing::ElementsAre;

const std::string STANDIN_DIR = std::string(COPIER_SOURCE_DIR) + "/tests/python";

using testutil::failure_of;

class PythonBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_terminal_backend();
        set_backend_logger(log.logger());
    }
    void TearDown() override {
        // The logger is taken away before the log member is destroyed, so later backend errors do
        // not go to the log of a finished test.
        set_backend_logger(nullptr);
        reset_terminal_backend();
    }

    // The error lines logged so far.
    std::vector<std::string> errors() {
        std::vector<std::string> lines;
        for (const auto& r : log.records()) {
            // Drops everything up to and including the first " | ", which is three characters
            // long. What remains begins with the level, as in "ERROR | mt5_backend_unavailable:
            // ...".
            if (r.level >= logging::ERROR) lines.push_back(r.msg.substr(r.msg.find(" | ") + 3));
        }
        return lines;
    }

    testutil::CapturedLog log{"python_backend_test"};
    testutil::TempDir dir;
    testutil::ScopedEnv backend{"MT5_BACKEND", nullptr};
    testutil::ScopedEnv python{"MT5_PYTHON", nullptr};
    testutil::ScopedEnv raise{"MT5_STANDIN_RAISE", nullptr};
    testutil::ScopedEnv path{"PYTHONPATH", STANDIN_DIR.c_str()};
};

TEST_F(PythonBackend, AnInterpreterThatCannotBeUsedIsReportedWithWhatWasTried) {
    const std::string missing = (dir / "no-python").string();
    const std::string not_python = (dir / "not-python").string();
    // It starts, writes one line to stderr and exits with 3. Both the code and the line must
    // appear in the report.
    std::ofstream(not_python) << "#!/bin/sh\necho 'this is no Python' >&2\nexit 3\n";
    // Without the execute permission the script could not start at all, and the case would no
    // longer be about its exit code.
    std::filesystem::permissions(not_python, std::filesystem::perms::owner_all);
    const std::string old_python = (dir / "old-python").string();
    // This script answers the way a real interpreter answers the probe, with a marker followed by
    // JSON, but gives version 3.7.9. It is therefore rejected for its age and not for failing to
    // run.
    std::ofstream(old_python)
        << "#!/bin/sh\necho 'copier-python-probe {\"executable\": \"/x/python\", \"version\": "
           "\"3.7.9\", \"major\": 3, \"minor\": 7, \"home\": \"/x\", \"library\": \"/x/lib.so\", "
           "\"path\": []}'\n";
    std::filesystem::permissions(old_python, std::filesystem::perms::owner_all);

    const std::pair<std::string, std::string> cases[] = {
        {missing, "MT5_PYTHON=" + missing + ": cannot start: No such file or directory"},
        {not_python, "MT5_PYTHON=" + not_python + ": exit code 3: this is no Python"},
        {old_python, "MT5_PYTHON=" + old_python + ": Python 3.7.9 is older than 3.8"},
    };
    // There is no reset between the passes: after a failure the next connect reads MT5_PYTHON
    // again and tries the new interpreter.
    for (const auto& [executable, tried] : cases) {
        setenv("MT5_PYTHON", executable.c_str(), 1);
        EXPECT_EQ(failure_of([] { connect(); }), UNAVAILABLE_MESSAGE);
        EXPECT_EQ(
            errors().back(),
            "ERROR | mt5_backend_unavailable: python: no usable Python (tried " + tried + ")");
    }
    // One line for each failed action, three in all, so no failure is logged twice.
    EXPECT_EQ(errors().size(), 3u);
}

TEST_F(PythonBackend, AFailedImportIsReportedAndRetriedByTheNextAction) {
    const std::string breaker = (dir / "broken").string();
    std::ofstream(breaker) << "terminal package broken";
    setenv("MT5_STANDIN_RAISE", breaker.c_str(), 1);
    EXPECT_EQ(failure_of([] { connect(); }), UNAVAILABLE_MESSAGE);
    // The interpreter is already running although the import failed, so its version and path are
    // known and can be part of the message.
    const auto& python = python::runtime_info();
    EXPECT_THAT(errors(), ElementsAre("ERROR | mt5_backend_unavailable: python: import MetaTrader5 "
                                      "failed: RuntimeError: terminal package broken (Python " +
                                      python.version + " at " + python.executable + ")"));

    // The package works now (as after installing it): the next action imports it.
    std::filesystem::remove(breaker);
    // No reset is needed, because a failed import is not remembered as the final choice.
    EXPECT_TRUE(connect());
    EXPECT_EQ(account_info()["login"], 5012345);
    // Still the one line from the failed attempt: the successful retry adds none.
    EXPECT_EQ(errors().size(), 1u);
}

TEST_F(PythonBackend, UnsetOrPythonChoosesThePackageAndOtherNamesAreUnknown) {
    for (const char* choice : {"", "python"}) {
        setenv("MT5_BACKEND", choice, 1);
        // The backend chosen in the previous pass would otherwise stay in use and the new value
        // would not be read.
        reset_terminal_backend();
        EXPECT_TRUE(connect()) << choice;
        EXPECT_EQ(list_symbol_names(), (std::vector<std::string>{"EURUSD", "XAUUSD"}));
    }
    // The name of the platform is not a valid choice. The error repeats the value and lists the
    // accepted ones.
    setenv("MT5_BACKEND", "mt5", 1);
    reset_terminal_backend();
    EXPECT_EQ(failure_of([] { account_info(); }), UNAVAILABLE_MESSAGE);
    EXPECT_THAT(
        errors(),
        ElementsAre("ERROR | mt5_backend_unavailable: unknown MT5_BACKEND=mt5 (python or sim)"));
}

}  // namespace
}  // namespace copier::mt5

#pragma once
// Shared set-up for the adapter's tests: a fake terminal installed as the library, and a
// captured logger whose lines are read back as "LEVEL | message".
//
// Fixtures that take a Backend parameter run each test twice: on the fake directly, and with
// the fake's answers relayed through the Python bridge and the stand-in package, where every
// request must also reach the package whole and with the documented Python types.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mt5/mt5_adapter.h"
#include "support/captured_log.h"
#include "support/fake_terminal_library.h"
#include "support/python_relay_terminal.h"

namespace copier::mt5 {

enum class Backend { direct, python };

inline void PrintTo(Backend backend, std::ostream* out) {
    *out << (backend == Backend::python ? "python" : "direct");
}

inline std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::python ? "Python" : "Direct";
}

class AdapterTest : public ::testing::Test {
  protected:
    void SetUp() override { install(fake); }
    void TearDown() override {
        if (relay) {
            EXPECT_THAT(relay->request_faults(), ::testing::IsEmpty());
        }
        reset_terminal_backend();
    }

    // Installs `library` as the terminal, through the Python bridge when the test runs there.
    void install(std::shared_ptr<TerminalLibrary> library) {
        if (relay) {
            EXPECT_THAT(relay->request_faults(), ::testing::IsEmpty());
        }
        if (backend == Backend::python) {
            relay = std::make_shared<testutil::PythonRelayTerminal>(
                std::move(library), testutil::use_standin_package());
            set_terminal_library(relay);
        } else {
            set_terminal_library(std::move(library));
        }
    }

    // The captured lines without their time stamps.
    std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        for (const auto& item : log.records()) {
            const auto stamp_end = item.msg.find(" | ");
            lines.push_back(stamp_end == std::string::npos ? item.msg
                                                           : item.msg.substr(stamp_end + 3));
        }
        return lines;
    }

    const logging::LoggerPtr& logger() { return log.logger(); }

    Backend backend = Backend::direct;
    std::shared_ptr<testutil::PythonRelayTerminal> relay;
    std::shared_ptr<testutil::FakeTerminalLibrary> fake =
        std::make_shared<testutil::FakeTerminalLibrary>();
    testutil::CapturedLog log{"mt5_adapter_test"};
};

// An adapter fixture run over both backends.
class BackendAdapterTest : public AdapterTest, public ::testing::WithParamInterface<Backend> {
  protected:
    void SetUp() override {
        backend = GetParam();
        AdapterTest::SetUp();
    }
};

}  // namespace copier::mt5

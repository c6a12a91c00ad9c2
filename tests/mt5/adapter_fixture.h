#pragma once
// Shared set-up for the adapter's tests: a fake terminal installed as the library, and a
// captured logger whose lines are read back as "LEVEL | message".

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mt5/mt5_adapter.h"
#include "support/captured_log.h"
#include "support/fake_terminal_library.h"

namespace copier::mt5 {

class AdapterTest : public ::testing::Test {
  protected:
    void SetUp() override { set_terminal_library(fake); }
    void TearDown() override { reset_terminal_backend(); }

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

    std::shared_ptr<testutil::FakeTerminalLibrary> fake =
        std::make_shared<testutil::FakeTerminalLibrary>();
    testutil::CapturedLog log{"mt5_adapter_test"};
};

}  // namespace copier::mt5

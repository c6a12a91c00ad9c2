// The update offer reaching the window: a newer signed release served on loopback is put to the
// user with the prompt's exact texts, and a "no" changes nothing.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app_harness.h"
#include "core/json.h"
#include "support/http_test_server.h"
#include "update/updater_test_support.h"

namespace copier::app {
using namespace copier::engine;
namespace {

using json::Json;

// Call serve_release before start_with_update_check: it writes the settings that point the window
// at the loopback server and carry the public key matching the signature.
class UpdatePromptTest : public testutil::AppHarness {
  protected:
    void serve_release(const std::string& version) {
        const std::string sha = std::string(64, 'a');
        const std::string url = "http://127.0.0.1/mt5_slave.exe";
        // The signature covers version, hash and address joined with "|" in that order, here
        // 9.9.9, then 64 letters a, then the address. The hash only has the right length and
        // belongs to no real file, which is enough because the test stops at the prompt.
        const Json manifest = {{"version", version},
                               {"url", url},
                               {"sha256", sha},
                               {"sig_b64", key_.sign_b64(version + "|" + sha + "|" + url)}};
        const std::string body = json::dump_compact(manifest);
        // The body is captured by value because the handler answers requests after this function
        // has returned.
        server_.server().Get("/manifest.json",
                             [body](const httplib::Request&, httplib::Response& res) {
                                 res.set_content(body, "application/json");
                             });
        server_.start();

        // The update block is merged into the settings already on disk, so the other values stay
        // as they were.
        Json settings = json::parse(read_file(paths_.settings_path));
        settings["update"] = {{"enabled", true},
                              {"manifest_url", server_.url("/manifest.json")},
                              {"public_key_b64", key_.public_key_b64()}};
        write_file(paths_.settings_path, json::dump_file(settings));
    }

    MainWindow& start_with_update_check() {
        dialogs_ = std::make_shared<testutil::RecordingDialogs>();
        MainWindowOptions options;
        options.dialogs = dialogs_;
        // Only the log level is answered, and every other name reads as unset. With DEBUG on, the
        // log search in the test also covers debug lines.
        options.env = [](std::string_view name) -> std::optional<std::string> {
            if (name == "SLAVE_LOG_LEVEL") return "DEBUG";
            return std::nullopt;
        };
        options.check_updates = true;
        app_ = new MainWindow(paths_, options);
        return *app_;
    }

    testutil::TestSigningKey key_;
    testutil::HttpTestServer server_;
};

TEST_F(UpdatePromptTest, NewerSignedReleaseIsOfferedAndANoChangesNothing) {
    serve_release("9.9.9");
    start_with_update_check();

    // No answer was queued, so the recording dialogs reply "no" to the question. The wait is twice
    // the default 5000 ms, as the check goes over HTTP first.
    ASSERT_TRUE(testutil::run_loop_until([&] { return !dialogs_->shown.empty(); }, 10000));
    // This reference points into the vector of shown dialogs, so do not run the loop again while
    // it is in use: another dialog could move the elements.
    const auto& prompt = dialogs_->shown.front();
    EXPECT_EQ(prompt.kind, "yes_no");
    EXPECT_EQ(prompt.title, "Update available");
    EXPECT_EQ(prompt.text, "New version available: 9.9.9\n\nDownload and install now?");

    // The prompt returned "no" before the loop went on: nothing was downloaded.
    EXPECT_EQ(log_text().find("update_downloading"), std::string::npos);
    EXPECT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_TRUE(app_);
}

}  // namespace
}  // namespace copier::app

/*
 * Runs the update check against servers on this machine and tells three results apart: an offer,
 * no offer, or an exception. A test registers its routes, starts the server, and only then builds
 * addresses, which need the port. Manifests are signed with the fixture's key, and many tests then
 * change one part to see that part decide the result. MaybeCheckTest adds the settings file and
 * the background thread; there the caller gets just a yes or no at once, and later failures show
 * up in the captured log instead of as exceptions.
 */
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/appdata.h"
#include "core/errors.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/thread_name.h"
#include "update/tls_test_server.h"
#include "update/updater.h"
#include "update/updater_test_support.h"

namespace copier::updater {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

constexpr const char* CURRENT = "1.0.0";
// Kept in lower case: the "/upper" route serves the same digest in capitals under a signature made
// for this spelling.
constexpr const char* DIGEST = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr const char* DOWNLOAD_URL = "https://downloads.invalid/mt5_slave.exe";

// Kind of the failure `fn` throws: the error's kind, "ParseError", or "none".
template <typename Fn>
std::string failure_kind(Fn&& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.kind();
    } catch (const json::ParseError&) {
        return "ParseError";
    }
    return "none";
}

class UpdateCheckTest : public ::testing::Test {
  protected:
    // Signs the fields with an empty signature, since the signed text is made of version, digest
    // and address only. The result is valid as it stands; tests that need a bad manifest change a
    // member afterwards, which leaves the old signature in place.
    Json manifest(const std::string& version, const std::string& sha256 = DIGEST,
                  const std::string& url = DOWNLOAD_URL) const {
        const UpdateManifest fields{version, url, sha256, ""};
        return Json{{"version", version},
                    {"url", url},
                    {"sha256", sha256},
                    {"sig_b64", key.sign_b64(signed_message(fields))}};
    }

    void serve_text(const std::string& path, const std::string& body, int status = 200) {
        // The body is captured by value: the handler runs later, when the caller's string may be
        // gone.
        http.server().Get(path, [body, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
    }
    void serve(const std::string& path, const Json& body, int status = 200) {
        serve_text(path, body.dump(), status);
    }

    std::optional<UpdateManifest> check(const std::string& path) {
        return check_url(http.url(path));
    }
    std::optional<UpdateManifest> check_url(const std::string& url) {
        return check_for_update(url, key.public_key_b64(), CURRENT, log.logger, fast);
    }

    // A body that never ends (blanks, sent in pieces without an announced length); it gives up
    // after 64 MiB should the client not.
    void serve_endless(const std::string& path) {
        http.server().Get(path, [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/json", [](std::size_t offset, httplib::DataSink& sink) {
                    // Pieces of 16 KiB up to 64 MiB make 4096 writes at most; `offset` counts what
                    // was sent so far, and returning false breaks the transfer off.
                    const std::string blanks(16 * 1024, ' ');
                    return offset < (64u << 20) && sink.write(blanks.data(), blanks.size());
                });
        });
    }

    testutil::TestSigningKey key;
    testutil::HttpTestServer http;
    testutil::CapturedLog log;
    // Short limits, so the routes that stall end in a timeout soon and do not hold up the run.
    HttpTimeouts fast{2000ms, 300ms};
};

TEST_F(UpdateCheckTest, OffersNewerSignedRelease) {
    serve("/m", manifest("1.2.0"));
    Json alt = manifest("1.3.0");
    // The signature moves to the other member name and "sig_b64" stays empty, so an offer shows
    // that an empty "sig_b64" falls back to "signature".
    alt["signature"] = alt["sig_b64"];
    alt["sig_b64"] = "";
    serve("/alt", alt);
    http.server().Get(
        "/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/m"); });
    http.start();

    const auto offer = check("/m");
    ASSERT_TRUE(offer);
    // The expected signature comes from signing the same fields a second time, so the comparison
    // relies on a key giving the same signature for the same text.
    EXPECT_EQ(*offer, (UpdateManifest{"1.2.0", DOWNLOAD_URL, DIGEST,
                                      manifest("1.2.0")["sig_b64"].get<std::string>()}));
    const auto via_signature = check("/alt");
    ASSERT_TRUE(via_signature);
    EXPECT_EQ(via_signature->version, "1.3.0");
    const auto redirected = check("/moved");
    ASSERT_TRUE(redirected);
    EXPECT_EQ(redirected->version, "1.2.0");

    for (const auto& request : http.requests()) {
        EXPECT_EQ(request.user_agent, "Halvorex-Slave-Updater/1") << request.path;
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(UpdateCheckTest, NoOfferWithoutLogLine) {
    serve("/older", Json{{"version", "0.9.9"},
                         {"url", DOWNLOAD_URL},
                         {"sha256", DIGEST},
                         {"sig_b64", "not a signature"}});
    serve("/equal", manifest(CURRENT));
    Json bad_sig = manifest("1.2.0");
    // A genuine signature of the right key, but over version 1.2.1: it is well formed and fails
    // only because the signed text differs.
    bad_sig["sig_b64"] = manifest("1.2.1")["sig_b64"];
    serve("/bad-sig", bad_sig);
    // Signed over the lower-case digest, served with the digest in upper case.
    Json upper = manifest("1.2.0");
    upper["sha256"] = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    serve("/upper", upper);
    Json missing = manifest("1.2.0");
    missing.erase("url");
    serve("/missing-url", missing);
    serve("/empty", Json::object());
    Json other_key = manifest("1.2.0");
    other_key["sig_b64"] =
        testutil::TestSigningKey().sign_b64(signed_message({"1.2.0", DOWNLOAD_URL, DIGEST, ""}));
    serve("/other-key", other_key);
    http.start();

    for (const char* path :
         {"/older", "/equal", "/bad-sig", "/upper", "/missing-url", "/empty", "/other-key"}) {
        EXPECT_FALSE(check(path)) << path;
    }
    // Unusable keys give no offer either.
    const std::vector<std::string> bad_keys = {"", "AAAA", key.public_key_b64().substr(0, 43),
                                               "%%%"};
    // Empty, too short ("AAAA" decodes to three bytes), cut to 43 characters, or not Base64 at
    // all: such a key must not make the check throw.
    for (const auto& bad_key : bad_keys) {
        EXPECT_FALSE(check_for_update(http.url("/bad-sig"), bad_key, CURRENT, log.logger, fast));
    }
    EXPECT_FALSE(check_for_update("", key.public_key_b64(), CURRENT, log.logger, fast));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(UpdateCheckTest, SignedButUnsafeVersionIsRefusedWithWarning) {
    // The signature holds and 9 is above 1, so neither of these stops the offer: what does is the
    // text, which would climb out of a folder once used in a file name.
    serve("/m", manifest("9.0/../../evil"));
    http.start();
    EXPECT_FALSE(check("/m"));
    // No waiting is needed, because the check ran on this thread and has written its line before
    // returning.
    const auto line = log.wait_for("update_version_unsafe", 0ms);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("WARNING"), std::string::npos);
    EXPECT_NE(line->find(R"(version="9.0/../../evil")"), std::string::npos);
}

TEST_F(UpdateCheckTest, FetchAndFormatFailuresAreThrown) {
    serve("/server-error", manifest("1.2.0"), 500);
    serve_text("/bom", "\xEF\xBB\xBF" + manifest("1.2.0").dump());
    serve("/array", Json::array({manifest("1.2.0")}));
    // The byte E9 followed by a quote is not valid UTF-8, which the parser refuses as it does the
    // byte order mark above.
    serve_text("/latin1", "{\"version\":\"1.2.\xE9\"}");
    serve_text("/not-json", "version=1.2.0");
    // Here nothing is sent before the stall, while "/stall-body" first gets through the headers
    // and the 11 bytes of an unfinished object; both waits must end in the same kind of error.
    http.server().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
        http.stall();
        res.set_content("{}", "application/json");
    });
    http.server().Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json",
                                         [this](std::size_t, httplib::DataSink& sink) {
                                             sink.write("{\"version\":", 11);
                                             http.stall();
                                             return false;
                                         });
    });
    http.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/passwd");
    });
    http.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/loop");
    });
    http.start();

    const std::pair<const char*, const char*> cases[] = {
        {"/nowhere", "RuntimeError"},  // 404
        {"/server-error", "RuntimeError"}, {"/bom", "ParseError"},
        {"/array", "ValueError"},          {"/latin1", "ParseError"},
        {"/not-json", "ParseError"},       {"/stall", "TimeoutError"},
        {"/stall-body", "TimeoutError"},   {"/to-file", "ConnectionError"},
        {"/loop", "ConnectionError"},
    };
    for (const auto& [path, kind] : cases) {
        EXPECT_EQ(failure_kind([&] { check(path); }), kind) << path;
    }
    // The loop above has already required this route to throw, so only the text of the error is
    // left to compare.
    try {
        check("/server-error");
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "HTTP Error 500");
    }

    // The inner block starts a server just to get a port and ends it again, so the port is known
    // but has no listener and the connection is refused.
    int closed_port = 0;
    {
        testutil::HttpTestServer gone;
        gone.start();
        closed_port = gone.port();
    }
    EXPECT_EQ(failure_kind([&] {
                  check_for_update("http://127.0.0.1:" + std::to_string(closed_port) + "/m",
                                   key.public_key_b64(), CURRENT, log.logger, fast);
              }),
              "ConnectionError");
    EXPECT_TRUE(log.lines().empty());
}

// A server that sends more than a manifest can be fails the check instead of filling memory.
TEST_F(UpdateCheckTest, ManifestReadStopsAtTheLimit) {
    // Blanks after the closing brace are valid JSON, so the padding fills the manifest to exactly
    // MAX_MANIFEST_BYTES, 65536, without changing its meaning. One blank more must fail. "/over"
    // announces its length and "/endless" does not, so the limit has to hold for both ways of
    // sending.
    std::string exact = manifest("1.2.0").dump();
    exact.resize(MAX_MANIFEST_BYTES, ' ');
    serve_text("/exact", exact);
    serve_text("/over", exact + " ");
    serve_endless("/endless");
    http.start();

    const auto offer = check("/exact");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version, "1.2.0");
    for (const char* path : {"/over", "/endless"}) {
        try {
            check(path);
            ADD_FAILURE() << "no failure for " << path;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "response body larger than 65536 bytes") << path;
        }
    }
}

// Once a request went over HTTPS, a redirect to plain HTTP is refused before it is followed,
// also when the chain began on plain HTTP.
TEST_F(UpdateCheckTest, RedirectsNeverLeaveHttps) {
    testutil::TlsTestServer tls;
    const std::string body = manifest("1.2.0").dump();
    serve_text("/m", body);
    // Targets are read when the request comes: each server's port is known only once it runs.
    const auto redirect = [](std::function<std::string()> to) {
        return [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to()); };
    };
    tls.server().Get("/m", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
    });
    tls.server().Get("/to-https", redirect([] { return "/m"; }));
    tls.server().Get("/to-http", redirect([this] { return http.url("/m"); }));
    // Two hops: plain HTTP to HTTPS, then back to plain HTTP through "/to-http". The first is
    // allowed, the second is not.
    http.server().Get("/via-https", redirect([&tls] { return tls.url("/to-http"); }));
    http.start();
    tls.start();

    ASSERT_TRUE(check_url(tls.url("/m")));
    ASSERT_TRUE(check_url(tls.url("/to-https")));
    EXPECT_EQ(failure_kind([&] { check_url(tls.url("/to-http")); }), "ConnectionError");
    EXPECT_EQ(failure_kind([&] { check("/via-https"); }), "ConnectionError");
    // This must come before the last check, whose own request puts "/m" on the plain server's
    // list.
    for (const auto& request : http.requests()) EXPECT_NE(request.path, "/m");
    EXPECT_TRUE(check("/m"));  // the plain server itself answers
}

// The start-up trigger: which settings start the "updater" thread, and what it reports.
class MaybeCheckTest : public UpdateCheckTest {
  protected:
    fs::path write_settings(const std::string& text) {
        const fs::path path = tmp / "settings.json";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string settings_for(const std::string& manifest_path,
                             const std::string& enabled = "true") {
        // `enabled` goes in as raw JSON, so a caller passes "true" or a quoted text. The address
        // and the key are wrapped in blanks, and the "\n" in the raw string reaches the file as a
        // JSON escape, so a check that succeeds shows that both are trimmed.
        return R"({"hub_port": 5005, "update": {"enabled": )" + enabled +
               R"(, "manifest_url": "  )" + http.url(manifest_path) +
               R"(\n", "public_key_b64": " )" + key.public_key_b64() + R"( "}})";
    }

    bool start(const fs::path& settings, OfferCallback on_offer) {
        UpdateCheckOptions options;
        options.timeouts = fast;
        // The mark that a check was started lives in the fixture, so each test begins with it
        // unset and one test cannot block the next.
        options.started_flag = &started;
        return maybe_check_updates_async(settings, CURRENT, log.logger, std::move(on_offer),
                                         options);
    }

    testutil::TempDir tmp;
    std::atomic<bool> started{false};
};

TEST_F(MaybeCheckTest, SettingsThatStartNoCheck) {
    http.start();
    const std::string url = http.url("/m");
    const std::string key_b64 = key.public_key_b64();
    const auto update = [&](const std::string& members) {
        return R"({"update": {)" + members + "}}";
    };
    // A usable address and key: in the cases that add an "enabled" member, its value is what keeps
    // the check from starting. Null, false, 0, an empty text and an empty object all count as off.
    const std::string both =
        R"("manifest_url": ")" + url + R"(", "public_key_b64": ")" + key_b64 + "\"";
    const std::string cases[] = {
        appdata::default_settings_text(),
        "",
        "not json",
        "\xEF\xBB\xBF" + update(both),
        "[1, 2]",
        "null",
        R"({"update": true})",
        R"({"update": "yes"})",
        R"({"update": [1]})",
        R"({"update": null})",
        update(R"("enabled": null, )" + both),
        update(R"("enabled": false, )" + both),
        update(R"("enabled": 0, )" + both),
        update(R"("enabled": "", )" + both),
        update(R"("enabled": {}, )" + both),
        update(R"("manifest_url": "   ", "public_key_b64": ")" + key_b64 + "\""),
        update(R"("manifest_url": ")" + url + R"(", "public_key_b64": "\t\n"})"),
        update(R"("manifest_url": ")" + url + "\""),
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(start(write_settings(text), [](const UpdateManifest&) {})) << text;
        // A refused start must leave the mark unset, or a later call with good settings would be
        // turned away.
        EXPECT_FALSE(started.load()) << text;
    }
    EXPECT_FALSE(start(tmp / "absent.json", [](const UpdateManifest&) {}));
    EXPECT_TRUE(http.requests().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MaybeCheckTest, OffersOnTheUpdaterThreadOnce) {
    serve("/m", manifest("1.2.0"));
    http.start();

    // Carries the result from the updater thread to the test; the time limit on the future below
    // keeps a missing offer from hanging the run.
    std::promise<std::pair<std::string, std::string>> offered;  // version, thread name
    // The value is the text "false", not the JSON word: a text that is not empty counts as on.
    const auto settings = write_settings(settings_for("/m", R"("false")"));
    ASSERT_TRUE(start(settings, [&offered](const UpdateManifest& offer) {
        offered.set_value({offer.version, testutil::current_thread_name()});
    }));
    auto result = offered.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(std::string("1.2.0"), std::string("updater")));

    // A second call in the same run starts nothing.
    EXPECT_FALSE(start(settings, [](const UpdateManifest&) { ADD_FAILURE() << "second check"; }));
    EXPECT_EQ(http.requests().size(), 1u);
}

TEST_F(MaybeCheckTest, FailuresAreLoggedWithTrace) {
    serve("/m", manifest("1.2.0"), 503);
    http.start();
    // True only says that the thread was started. The error comes up later on that thread, where
    // it has to be caught, as an exception leaving a thread ends the process.
    ASSERT_TRUE(start(write_settings(settings_for("/m")),
                      [](const UpdateManifest&) { ADD_FAILURE() << "no offer expected"; }));
    const auto line = log.wait_for("update_check_failed");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("ERROR"), std::string::npos);
    EXPECT_NE(line->find("HTTP Error 503"), std::string::npos);  // the trace follows the line
}

TEST_F(MaybeCheckTest, EndlessManifestIsLoggedAsCheckFailure) {
    serve_endless("/m");
    http.start();
    ASSERT_TRUE(start(write_settings(settings_for("/m")),
                      [](const UpdateManifest&) { ADD_FAILURE() << "no offer expected"; }));
    const auto line = log.wait_for("update_check_failed");
    ASSERT_TRUE(line);
    // The line has to name the size limit, which shows that the read was broken off there and not
    // by a timeout.
    EXPECT_NE(line->find("response body larger than 65536 bytes"), std::string::npos) << *line;
}

TEST_F(MaybeCheckTest, FailingOfferCallbackIsLogged) {
    serve("/m", manifest("1.2.0"));
    http.start();
    // The offer is valid and the callback itself throws, on the updater thread; its error lands
    // under the same log name as a failed fetch.
    ASSERT_TRUE(start(write_settings(settings_for("/m")),
                      [](const UpdateManifest&) { throw RuntimeError("ui gone"); }));
    const auto line = log.wait_for("update_check_failed");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("ui gone"), std::string::npos);
}

}  // namespace
}  // namespace copier::updater

/*
 * Exercises staging of an update from download to final file, after smaller tests of file hashing
 * and digest comparison. The fixture runs a local HTTP server and hands stage_update two separate
 * folders: one for the download in progress, one whose "updates" subfolder receives the finished
 * file. Tests then inspect both folders, so a leftover in either shows up. Success, replacement,
 * failure, size limit, folder permissions and a move between file systems are each covered.
 */
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/errors.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "update/update_stage.h"

namespace copier::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testutil::read_file;

// The stream is a temporary, so it is flushed and closed by the end of the statement and the file
// can be read at once. Binary mode keeps Windows from altering newline bytes.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fixed seed yields the same bytes on every run, so a failure can be repeated.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(gen() & 0xff);
    return bytes;
}

// One-shot SHA-256, independent of the chunked reader under test.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::string upper(std::string text) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

std::vector<std::string> folder_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting makes the result comparable with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Sha256File, ReadsInChunks) {
    testutil::TempDir tmp;
    write_file(tmp / "abc", "abc");
    write_file(tmp / "empty", "");
    const std::string big = random_bytes(1000, 1);
    write_file(tmp / "big", big);

    EXPECT_EQ(sha256_file_hex(tmp / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_file_hex(tmp / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The sizes cover different endings for 1000 bytes: 7 leaves a last piece of 6 after 142 full
    // ones, while 1000 fills exactly one chunk. The digest must not depend on the split.
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{7}, std::size_t{1000}, DIGEST_CHUNK_BYTES}) {
        EXPECT_EQ(sha256_file_hex(tmp / "big", chunk), sha256_hex(big)) << chunk;
    }
    EXPECT_THROW(sha256_file_hex(tmp / "absent"), RuntimeError);
}

TEST(DigestMatches, IgnoresCaseOnly) {
    const std::string digest = sha256_hex("abc");
    EXPECT_TRUE(digest_matches(digest, digest));
    EXPECT_TRUE(digest_matches(upper(digest), digest));
    // Surrounding blanks are not trimmed, so a digest with one extra space is a mismatch.
    EXPECT_FALSE(digest_matches(digest + " ", digest));
    EXPECT_FALSE(digest_matches(" " + digest, digest));
    EXPECT_FALSE(digest_matches(digest.substr(1), digest));
    EXPECT_FALSE(digest_matches(sha256_hex("abd"), digest));
    EXPECT_FALSE(digest_matches("", digest));
}

// GoogleTest builds a new fixture for each test, so folders, server and recorded requests start
// out fresh.
class StageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        http.server().Get("/app", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(payload, "application/octet-stream");
        });
        http.server().Get("/app2", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(payload2, "application/octet-stream");
        });
        http.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/app");
        });
        http.server().Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
            // Announces the whole payload but sends only 1000 bytes before stalling, so the client
            // is left holding a partial body when its timeout strikes.
            res.set_content_provider(payload.size(), "application/octet-stream",
                                     [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(payload.data(), 1000);
                                         http.stall();
                                         return false;
                                     });
        });
        // Blank pieces without an announced length, up to 64 MiB should the client not stop.
        http.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                    const std::string blanks(64 * 1024, ' ');
                    // The bound is reached after 1024 pieces of 65536 bytes; a failed write, as
                    // when the client has hung up, ends the stream earlier.
                    return offset < (64u << 20) && sink.write(blanks.data(), blanks.size());
                });
        });
        // Notes the mode of the download folder while the download runs.
        http.server().Get("/probe", [this](const httplib::Request&, httplib::Response& res) {
            for (const auto& entry : fs::directory_iterator(temp.path())) {
                folder_mode = static_cast<int>(entry.status().permissions());
            }
            res.set_content(payload2, "application/octet-stream");
        });
        http.start();
    }

    StageOptions options() const {
        // Each call returns a new object, so a test can change its limit or temporary folder
        // without affecting others.
        StageOptions o;
        o.data_root = root.path();
        o.temp_parent = temp.path();
        o.timeouts = {2000ms, 300ms};
        return o;
    }

    fs::path staged(const std::string& version) const {
        return root.path() / "updates" / staged_file_name(version);
    }

    // 614523 bytes make two full 256 KiB chunks and a rest of 90235, so a download needs at least
    // three progress reports.
    const std::string payload = random_bytes(600 * 1024 + 123, 2);
    const std::string payload2 = random_bytes(70000, 3);
    // Declared after the payloads and thus destroyed before them, since its handlers read them
    // through the captured pointer.
    testutil::HttpTestServer http;
    testutil::TempDir root;
    testutil::TempDir temp;
    // Atomic because a server thread writes it and the test thread reads it. It stays -1 if the
    // handler finds no folder, which can't pass for a real mode.
    std::atomic<int> folder_mode{-1};
};

TEST_F(StageTest, StagesVerifiedDownloadAndReplacesEarlierOne) {
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
    // Combines two variations on the success path: the URL redirects to /app, and the expected
    // digest is in upper case.
    const auto path = stage_update(
        {"1.2.0", http.url("/moved"), upper(sha256_hex(payload)), "sig"},
        [&](std::uint64_t done, std::optional<std::uint64_t> total) {
            progress.emplace_back(done, total);
        },
        options());
    EXPECT_EQ(path, staged("1.2.0"));
    EXPECT_EQ(read_file(path), payload);
    EXPECT_TRUE(folder_entries(temp.path()).empty());

    // Several chunks of at most 256 KiB, growing to the announced size.
    ASSERT_GE(progress.size(), 3u);
    for (std::size_t i = 0; i < progress.size(); ++i) {
        // The total must be the length of the final response, not that of the redirect before it.
        EXPECT_EQ(progress[i].second, std::optional<std::uint64_t>(payload.size()));
        const std::uint64_t before = i == 0 ? 0 : progress[i - 1].first;
        EXPECT_GT(progress[i].first, before);
        EXPECT_LE(progress[i].first - before, DOWNLOAD_CHUNK_BYTES);
    }
    EXPECT_EQ(progress.back().first, payload.size());

    // Staging the same version again with other content must overwrite the file; the empty
    // callback shows that progress reporting is optional.
    stage_update({"1.2.0", http.url("/app2"), sha256_hex(payload2), "sig"}, {}, options());
    EXPECT_EQ(read_file(staged("1.2.0")), payload2);
    EXPECT_EQ(folder_entries(root.path() / "updates"),
              std::vector<std::string>{staged_file_name("1.2.0")});

    for (const auto& request : http.requests()) {
        EXPECT_EQ(request.user_agent, "Halvorex-Slave-Updater/1");
    }
}

TEST_F(StageTest, FailuresLeaveNothingBehind) {
    fs::create_directories(root.path() / "updates");
    write_file(staged("1.2.0"), "staged earlier");

    // The inner server is destroyed at the end of the block, which leaves a port number with
    // nothing listening on it.
    int closed_port = 0;
    {
        testutil::HttpTestServer gone;
        gone.start();
        closed_port = gone.port();
    }
    const std::string digest = sha256_hex(payload);
    struct Case {
        std::string version;
        std::string url;
        std::string digest;
        std::string message;  // part of the failure's text
    };
    // The rows fail at different stages: the digest rows after a complete download, /stall-body in
    // the middle of one, the bad URLs before any body arrives, and the bad versions before any
    // request.
    const Case cases[] = {
        {"1.2.0", http.url("/app"), sha256_hex(payload2), "sha256_mismatch"},
        {"1.2.0", http.url("/app"), digest + " ", "sha256_mismatch"},
        {"1.2.0", http.url("/app"), "", "sha256_mismatch"},
        {"1.2.0", http.url("/nowhere"), digest, "HTTP Error 404"},
        {"1.2.0", http.url("/stall-body"), digest, "timed out"},
        {"1.2.0", "http://127.0.0.1:" + std::to_string(closed_port) + "/app", digest, "connect"},
        {"1.2.0", "file://" + (temp.path() / "x").string(), digest, "Unsupported protocol"},
        {"1.2.0", "", digest, "URL"},
        {"../1.2.0", http.url("/app"), digest, "update_version_unsafe"},
        {"1.2.0/x", http.url("/app"), digest, "update_version_unsafe"},
    };
    for (const auto& c : cases) {
        const auto requests_before = http.requests().size();
        try {
            stage_update({c.version, c.url, c.digest, "sig"}, {}, options());
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "staged: " << c.url;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.url << ": " << e.what();
        }
        // The file staged earlier must survive with its content, so a failed update never costs
        // the one already in place.
        EXPECT_EQ(read_file(staged("1.2.0")), "staged earlier") << c.url;
        EXPECT_EQ(folder_entries(root.path() / "updates"),
                  std::vector<std::string>{staged_file_name("1.2.0")})
            << c.url;
        EXPECT_TRUE(folder_entries(temp.path()).empty()) << c.url;
        EXPECT_TRUE(folder_entries(root.path()).size() == 1) << c.url;
        // A version that could lead out of the updates folder must be refused before the network
        // is used, so the request count may not move.
        if (c.message == "update_version_unsafe") {
            EXPECT_EQ(http.requests().size(), requests_before) << "fetched for " << c.version;
        }
    }
}

// A release larger than the limit, announced or not, is cut off before the disk fills; the
// partial file goes at once.
TEST_F(StageTest, DownloadStopsAtTheLimit) {
    struct Case {
        const char* path;
        std::uint64_t limit;
        std::string digest;
    };
    // The first two digests are correct, so only the limit can cause the failure. /app2 exceeds it
    // by a single byte, 70000 against 69999, and /endless announces no length, so the received
    // bytes have to be counted.
    const Case cases[] = {
        {"/app2", payload2.size() - 1, sha256_hex(payload2)},
        {"/app", 100000, sha256_hex(payload)},  // the announced length is over the limit
        {"/endless", 1 << 20, std::string(64, '0')},
    };
    for (const auto& c : cases) {
        StageOptions o = options();
        o.max_download_bytes = c.limit;
        try {
            stage_update({"1.2.0", http.url(c.path), c.digest, "sig"}, {}, o);
            ADD_FAILURE() << "staged: " << c.path;
        } catch (const RuntimeError& e) {
            // Comparing the whole text proves that the limit ended the download and not a later
            // digest mismatch.
            EXPECT_EQ(std::string(e.what()),
                      fmt::format("response body larger than {} bytes", c.limit))
                << c.path;
        }
        EXPECT_FALSE(fs::exists(staged("1.2.0"))) << c.path;
        EXPECT_TRUE(folder_entries(temp.path()).empty()) << c.path;

        // Calls the download directly with a target outside the temporary folder, to show that
        // http_download removes its own partial file without help from stage_update.
        const fs::path dest = root.path() / "dl.part";
        EXPECT_THROW(
            http_download(http.url(c.path), dest, o.timeouts, DOWNLOAD_CHUNK_BYTES, {}, c.limit),
            RuntimeError)
            << c.path;
        EXPECT_FALSE(fs::exists(dest)) << c.path;
    }

    // The limit is inclusive: a body of exactly 70000 bytes passes a limit of 70000.
    StageOptions exact = options();
    exact.max_download_bytes = payload2.size();
    EXPECT_EQ(
        read_file(stage_update({"1.2.0", http.url("/app2"), sha256_hex(payload2), "s"}, {}, exact)),
        payload2);
}

#ifndef _WIN32  // POSIX modes and file systems
// The download folder is its owner's alone, whatever the umask.
TEST_F(StageTest, DownloadFolderIsPrivate) {
    // With a zero umask the system strips no permission bits, so the handler sees the mode as
    // requested. Under 022 a request for 0777 would show as 0755. The umask belongs to the whole
    // process, so it is put back straight after the call.
    const mode_t saved = umask(0);
    const auto path =
        stage_update({"1.2.0", http.url("/probe"), sha256_hex(payload2), "s"}, {}, options());
    umask(saved);
    EXPECT_EQ(read_file(path), payload2);
    EXPECT_EQ(folder_mode.load(), 0700);
    EXPECT_TRUE(folder_entries(temp.path()).empty());
}

// The system's temporary folder often lies on a file system of its own; the move then copies
// beside the target and renames, leaving no partial file.
TEST_F(StageTest, MovesAcrossFileSystems) {
    struct stat shm {
    }, here{};
    // Equal device numbers mean both folders share a file system, where a plain rename would do
    // and the copying path would go untested.
    if (stat("/dev/shm", &shm) != 0 || stat(root.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    std::string pattern = "/dev/shm/updater-test-XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so from here on pattern holds the real
    // folder name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    StageOptions o = options();
    o.temp_parent = pattern;
    const auto path = stage_update({"2.0", http.url("/app"), sha256_hex(payload), "s"}, {}, o);
    EXPECT_EQ(read_file(path), payload);
    EXPECT_EQ(folder_entries(root.path() / "updates"),
              std::vector<std::string>{staged_file_name("2.0")});
    EXPECT_TRUE(folder_entries(pattern).empty());
    // This folder lies outside the fixture's temporary folders, so the test removes it itself.
    fs::remove_all(pattern);
}
#endif

}  // namespace
}  // namespace copier::updater

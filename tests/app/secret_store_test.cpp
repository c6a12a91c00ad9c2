// The account key store: private from creation, refusing unsafe files, repairing wide ones.

#include "core/secret_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace copier {
namespace {

namespace fs = std::filesystem;
using secret_store::SecretStore;

// The mode is taken with lstat, so for a symbolic link it is the link's own mode and not its
// target's. The mask drops the file type bits and keeps the permission bits with setuid, setgid
// and sticky: a regular file's 0100600 comes back as 0600. If lstat fails, the expectation is
// recorded and 0 is returned.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The stream is a temporary, so it is flushed and closed before chmod runs. The mode is set by
// chmod because the umask narrows only what a newly created file gets.
void write_plain(const fs::path& p, const std::string& bytes, unsigned mode) {
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
}

// Members are built in the order they are declared: the path needs the folder, and the store needs
// the path and the logger. Keep that order when adding one.
class SecretStoreTest : public ::testing::Test {
  protected:
    testutil::TempDir dir;
    testutil::CapturedLog log;
    fs::path file = dir / "account_key.dat";
    SecretStore store{file, log.logger()};
};

TEST_F(SecretStoreTest, SavedKeyIsPrivateFromCreationAndReadsBack) {
    const mode_t old_umask = ::umask(0);  // even a permissive umask must not widen the file
    // The two escaped bytes are one non-ASCII character in valid UTF-8, so the key must come back
    // byte for byte.
    store.save("key-\xc3\xa9-123");
    ::umask(old_umask);

    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(store.load(), "key-\xc3\xa9-123");

    store.save("second");  // replacing keeps it private and leaves no temporary behind
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(store.load(), "second");
    // One entry means the key file alone; a leftover temporary would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(SecretStoreTest, EmptyKeyRemovesTheStoreAndNothingStoredIsNoKey) {
    EXPECT_EQ(store.load(), std::nullopt);  // no file
    store.save("abc");
    store.save("");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(store.load(), std::nullopt);
    store.remove();  // removing nothing is fine

    // Here the file exists with zero bytes, unlike the missing file above; both read as no key and
    // not as an error.
    write_plain(file, "", 0600);
    EXPECT_EQ(store.load(), std::nullopt);  // an empty file holds no key
}

TEST_F(SecretStoreTest, WiderFileIsNarrowedBeforeUseWithoutLoggingTheKey) {
    write_plain(file, "wide-open-key", 0644);
    EXPECT_EQ(store.load(), "wide-open-key");
    EXPECT_EQ(mode_of(file), 0600u);
    // The single warning must carry the mode found before the repair, while the key itself may
    // appear nowhere in the captured log.
    const auto warnings = log.matching("account_key_store_permissions_fixed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].msg.find("was=0644"), std::string::npos);
    EXPECT_FALSE(log.contains("wide-open-key"));
}

TEST_F(SecretStoreTest, SymbolicLinkIsNeitherFollowedNorWrittenThrough) {
    const fs::path target = dir / "elsewhere.txt";
    write_plain(target, "not-a-key", 0644);
    fs::create_symlink(target, file);

    try {
        store.load();
        // FAIL returns from the test, so the save below is not tried if the link was followed.
        FAIL() << "a link must be refused";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos);
    }

    store.save("fresh");  // the save replaces the link itself
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(store.load(), "fresh");
    // The target's bytes are unchanged, which shows that the save did not go through the link.
    EXPECT_EQ(files::read_file(target), "not-a-key");
}

TEST_F(SecretStoreTest, UnsafeOrDamagedFilesAreRefusedWithAClearMessage) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> make;  // false: cannot be set up here
        const char* message;
    };
    const Case cases[] = {
        {"folder", [](const fs::path& p) { return fs::create_directory(p); }, "not a regular file"},
        {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         "not a regular file"},
        {"not utf-8",
         [](const fs::path& p) {
             // The byte 0xff cannot occur in UTF-8, so this content can never be a valid key text.
             write_plain(p, "\xff\xfek", 0600);
             return true;
         },
         "damaged"},
        {"too large",
         [](const fs::path& p) {
             // One byte over the limit, the smallest size that has to be refused.
             write_plain(p, std::string(secret_store::MAX_SECRET_BYTES + 1, 'k'), 0600);
             return true;
         },
         "too large"},
        {"another user's",
         [](const fs::path& p) {
             // A group of -1 leaves the group as it is; only the owner changes, to an id that
             // differs from the effective user's.
             write_plain(p, "theirs", 0600);
             // Only root can give a file away; elsewhere this case cannot be set up.
             return ::chown(p.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) == 0;
         },
         "another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs the path free: a folder or fifo left by the case before would make the
        // next setup fail, and the loop would skip that case silently. The error code overload
        // keeps a failed removal from throwing.
        std::error_code ec;
        fs::remove_all(file, ec);
        if (!c.make(file)) continue;
        try {
            store.load();
            // Unlike FAIL, this records the failure and lets the remaining cases run.
            ADD_FAILURE() << "expected a refusal";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // Each refusal must also name the file, so the user can find it.
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace copier

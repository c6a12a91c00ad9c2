/*
 * Brings a release from its URL into the updates folder, admitting it once its SHA-256 digest
 * agrees with the manifest. The version is tested first, then the file is downloaded into a
 * private temporary folder, hashed from disk and moved over the target. Failures leave as
 * exceptions, and the temporary folder's destructor clears up on the way out. The order matters:
 * the digest test has to come before the move, because a file in the updates folder counts as
 * checked.
 */
#include "update/update_stage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/appdata.h"
#include "core/errors.h"

namespace copier::updater {

namespace fs = std::filesystem;

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Two 32-bit draws become 16 hexadecimal digits, zero-padded so the length is fixed: 1 and 255
// give "00000001000000ff".
std::string random_suffix() {
    std::random_device rd;
    return fmt::format("{:08x}{:08x}", rd(), rd());
}

// A uniquely named folder, readable by its owner only, removed with its contents on scope exit.
class PrivateTempDir {
  public:
#ifdef _WIN32
    explicit PrivateTempDir(const fs::path& parent) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = parent / ("mt5_slave_update_" + random_suffix());
            std::error_code ec;
            // For a folder that already exists this returns false without an error, so a taken
            // name leads to another draw instead of a shared folder.
            if (fs::create_directory(candidate, ec)) {
                fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
                path_ = std::move(candidate);
                return;
            }
            if (ec && ec != std::errc::file_exists) {
                throw RuntimeError(fmt::format("cannot create temporary folder: {}", ec.message()));
            }
        }
        throw RuntimeError("cannot create temporary folder: no free name");
    }
#else
    // mkdtemp picks a free name and creates the folder 0700 in one step: there is no moment in
    // which another user could open it or place something in it.
    explicit PrivateTempDir(const fs::path& parent) {
        // mkdtemp overwrites the six X's in place, so it needs a writable string, which afterwards
        // holds the real name.
        std::string pattern = (parent / "mt5_slave_update_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw RuntimeError(
                fmt::format("cannot create temporary folder: {}", std::strerror(errno)));
        }
        path_ = pattern;
    }
#endif
    ~PrivateTempDir() {
        // The error code form does not report a failed removal by throwing, which during unwinding
        // would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would remove the folder while the other object still used it.
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    const fs::path& path() const {
        return path_;
    }

  private:
    fs::path path_;
};

char lower_ascii(char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Renames `from` onto `to`. When the two lie on different volumes (a temporary folder on its
// own file system is common), the file is first copied beside `to` under a hidden name and
// then renamed, so `to` is replaced in one step and never holds a partial copy.
void move_replacing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    // Copying helps just when the volumes differ; other errors, such as a refused permission, are
    // reported at once.
    if (ec != std::errc::cross_device_link) {
        throw RuntimeError(fmt::format("cannot move download into place: {}", ec.message()));
    }
    // The part file shares the target's folder so that the second rename stays on one volume. For
    // "a.exe" it is ".a.exe.part-" and 16 digits.
    const fs::path part =
        to.parent_path() / ("." + to.filename().string() + ".part-" + random_suffix());
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(part, to, ec);
    if (ec) {
        // A separate error code keeps the first failure's message in ec for the exception.
        std::error_code ignored;
        fs::remove(part, ignored);
        throw RuntimeError(fmt::format("cannot move download into place: {}", ec.message()));
    }
}

}  // namespace

std::string sha256_file_hex(const fs::path& path, std::size_t chunk_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RuntimeError("cannot open file for digest");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw RuntimeError("SHA-256 unavailable");
    }
    // With a chunk of 0 the buffer would be empty, reads would never reach the end of the file,
    // and the loop would not stop.
    std::vector<char> buffer(chunk_bytes == 0 ? DIGEST_CHUNK_BYTES : chunk_bytes);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = in.gcount();
        // The last read usually falls short and sets the fail state, yet its bytes still count. A
        // file of 2,500,000 bytes read in chunks of 1,048,576 gives two full chunks and then
        // 402,848 bytes.
        if (got > 0 &&
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) {
            throw RuntimeError("SHA-256 update failed");
        }
    }
    // The loop ends on a read error as well as at the end of the file; bad() tells them apart, so
    // a partly read file yields no digest.
    if (in.bad()) throw RuntimeError("cannot read file for digest");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) throw RuntimeError("SHA-256 failed");
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

bool digest_matches(std::string_view expected, std::string_view actual) {
    // Equal lengths keep the index below in range for both texts. An empty expected digest fails
    // here against the 64 digits of a real one.
    if (expected.size() != actual.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (lower_ascii(expected[i]) != lower_ascii(actual[i])) return false;
    }
    return true;
}

fs::path stage_update(const UpdateManifest& manifest, const DownloadProgress& progress,
                      const StageOptions& options) {
    if (!is_safe_version(manifest.version)) throw ValueError("update_version_unsafe");

    const fs::path root = options.data_root ? *options.data_root : appdata::get_appdata_root();
    const fs::path updates = root / "updates";
    fs::create_directories(updates);
    const fs::path target = updates / staged_file_name(manifest.version);

    // Declared before the download so that every later exit, by return or exception, removes the
    // folder.
    const PrivateTempDir temp(options.temp_parent ? *options.temp_parent
                                                  : fs::temp_directory_path());
    const fs::path download = temp.path() / "dl.exe";
    http_download(manifest.url, download, options.timeouts, options.download_chunk_bytes, progress,
                  options.max_download_bytes);

    // Hashing the file as it lies on disk also covers errors made while writing it.
    const std::string actual = sha256_file_hex(download, options.digest_chunk_bytes);
    if (!digest_matches(manifest.sha256, actual)) throw RuntimeError("sha256_mismatch");

    move_replacing(download, target);
    return target;
}

}  // namespace copier::updater

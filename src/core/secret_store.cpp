/*
 * Keeps one secret in one file: an encrypted blob on Windows, the plain bytes under a private mode
 * elsewhere. The public methods hold the rules common to both platforms, namely that an empty
 * secret counts as none and that what is loaded must be UTF-8, while read_stored and write_stored
 * do the platform's part. A file that cannot be accepted ends in refuse, which throws with the
 * path and a reason, not the content. Nothing is cached, so each load reads the file again.
 */
#include "core/secret_store.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "core/appdata.h"
#include "core/atomic_file.h"
#include "core/errors.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <dpapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace copier::secret_store {

namespace {

// Never returns, so code after a guarded call may rely on the refused condition being false.
[[noreturn]] void refuse(const fs::path& file, const std::string& why) {
    throw RuntimeError("account key store " + file.string() + ": " + why);
}

// Decodes each sequence to its code point, because correct lead and continuation bits alone do not
// make valid UTF-8. E2 82 AC gives 0x02, then 0x82, then 0x20AC, and passes. An empty text is
// valid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // A stray continuation byte (0x80 to 0xBF) or a lead byte from 0xF8 up cannot start a
            // character.
            return false;
        }
        // A sequence cut off by the end of the text fails here, which also keeps the loop below
        // inside the view.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The same character written in more bytes than it needs: C0 AF decodes to 0x2F, which is
        // below 0x80 and so belongs in one byte.
        const bool overlong =
            (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        // Surrogates (0xD800 to 0xDFFF) and values above 0x10FFFF are not characters, even when
        // their bytes are well formed.
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

#ifdef _WIN32

// The key encrypted for the current user only.
std::string protect(std::string_view secret) {
    DATA_BLOB in{static_cast<DWORD>(secret.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    // The API allocates the output buffer, so it is copied into a string and then released with
    // LocalFree.
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, L"hub account key", nullptr, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw RuntimeError("cannot protect the account key: " +
                           system_error_text(static_cast<int>(::GetLastError())));
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    return blob;
}

// The key back from a blob that this user protected; another user's blob fails.
std::string unprotect(const fs::path& file, std::string_view blob) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out))
        refuse(file, "cannot be decrypted by this user: " +
                         system_error_text(static_cast<int>(::GetLastError())));
    // The decrypted bytes are copied out first, then the API's buffer is wiped before it is freed,
    // so that the key does not linger in released memory.
    std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return secret;
}

// The stored bytes, or nothing when there is no file.
std::optional<std::string> read_stored(const fs::path& file, const logging::LoggerPtr&) {
    std::error_code ec;
    // symlink_status looks at the name itself, so a link is seen as a link and refused as not a
    // regular file.
    const auto status = fs::symlink_status(file, ec);
    if (ec || status.type() == fs::file_type::not_found) return std::nullopt;
    if (status.type() != fs::file_type::regular) refuse(file, "not a regular file");
    // The limit is four times that of the key, 256 KiB, because an encrypted blob is larger than
    // its plain text. When the size cannot be read, file_size answers the largest possible value
    // and the file is refused too.
    if (fs::file_size(file, ec) > MAX_SECRET_BYTES * 4) refuse(file, "too large");
    const std::string blob = files::read_file(file);
    // An empty file holds no blob to decrypt; load turns the empty string into "nothing stored".
    if (blob.empty()) return std::string();
    return unprotect(file, blob);
}

// The encryption runs before the writer is called, so a failure in protect leaves the stored file
// as it was.
void write_stored(const fs::path& file, std::string_view secret) {
    files::write_file_atomic(file, protect(secret));
}

#else

// Opens first and then checks through the descriptor, so that the type, owner and mode belong to
// the very file that is read, even if the name is replaced meanwhile.
std::optional<std::string> read_stored(const fs::path& file, const logging::LoggerPtr& log) {
    // O_NOFOLLOW: a link planted at the store's name is refused, never followed.
    // O_NONBLOCK: a FIFO planted there must not hang the start-up.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Copied at once, since later library calls may change errno.
        const int err = errno;
        if (err == ENOENT) return std::nullopt;
        if (err == ELOOP) refuse(file, "is a symbolic link; not read");
        refuse(file, std::generic_category().message(err));
    }
    // Closes the descriptor on every way out, including the exceptions thrown by refuse.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) refuse(file, std::generic_category().message(errno));
    if (!S_ISREG(st.st_mode)) refuse(file, "not a regular file");
    if (st.st_uid != ::geteuid()) refuse(file, "owned by another user");
    // Any permission bit for group or others counts: 0644 & 077 is 044, so the file is narrowed,
    // while 0600 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0) {
        if (::fchmod(fd, 0600) != 0)
            refuse(file, "readable by others and cannot be made private: " +
                             std::generic_category().message(errno));
        if (log) {
            char mode[8];
            // st was filled before fchmod, so this still prints the old mode, such as 0644.
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            log->warning(std::string("account_key_store_permissions_fixed was=") + mode +
                         " now=0600");
        }
    }
    if (static_cast<std::uintmax_t>(st.st_size) > MAX_SECRET_BYTES) refuse(file, "too large");

    std::string secret;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            refuse(file, std::generic_category().message(errno));
        }
        if (n == 0) break;
        secret.append(buf, static_cast<std::size_t>(n));
        // Checked again while reading, because the file may have grown since fstat; the text
        // passes the limit by one buffer at most.
        if (secret.size() > MAX_SECRET_BYTES) refuse(file, "too large");
    }
    return secret;
}

// Mode 0600 is what read_stored accepts without a repair.
void write_stored(const fs::path& file, std::string_view secret) {
    files::write_file_atomic(file, secret, 0600);
}

#endif

}  // namespace

fs::path account_key_path() {
    return appdata::get_data_dir() / ACCOUNT_KEY_FILE_NAME;
}

SecretStore::SecretStore(fs::path file, logging::LoggerPtr log)
    : file_(std::move(file)), log_(std::move(log)) {}

std::optional<std::string> SecretStore::load() const {
    std::optional<std::string> secret = read_stored(file_, log_);
    // A missing file and an empty one look the same to the caller.
    if (!secret || secret->empty()) return std::nullopt;
    if (!valid_utf8(*secret)) refuse(file_, "damaged (not a text key)");
    return secret;
}

void SecretStore::save(std::string_view secret) const {
    // An empty file would load as "nothing stored" anyway, so the file is removed instead.
    if (secret.empty()) {
        remove();
        return;
    }
    write_stored(file_, secret);
}

void SecretStore::remove() const {
    std::error_code ec;
    // remove() deletes a link itself, never what it points to.
    fs::remove(file_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        refuse(file_, "cannot remove: " + ec.message());
}

}  // namespace copier::secret_store

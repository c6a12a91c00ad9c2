#pragma once
// The per-user protected store of the hub account key. The key never goes into settings.json or
// a log line; it lives in one file in the data folder that only its owner can read:
// - Windows: a blob encrypted with the data protection API bound to the user account;
// - elsewhere: the key's bytes in a file of mode 0600, owned by the user.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/logger.h"

namespace copier::secret_store {

namespace fs = std::filesystem;

inline constexpr std::string_view ACCOUNT_KEY_FILE_NAME = "account_key.dat";

// Largest stored secret accepted back; a bigger file is not one of ours.
inline constexpr std::size_t MAX_SECRET_BYTES = 64 * 1024;

// Where the account key is kept: the data folder's account_key.dat (creates the folder).
fs::path account_key_path();

class SecretStore {
  public:
    // `log` receives warnings about repaired permissions; messages never contain the secret.
    explicit SecretStore(fs::path file, logging::LoggerPtr log = nullptr);

    // The stored secret, or nothing when none is stored (no file, or an empty one).
    // Throws copier::RuntimeError when the file is unsafe or damaged: a symbolic link or not a
    // regular file, owned by another user, larger than MAX_SECRET_BYTES, not valid UTF-8, or
    // (Windows) not decryptable by this user. A POSIX file readable by others is narrowed to
    // 0600 first and a warning logged.
    std::optional<std::string> load() const;

    // Replaces the stored secret; an empty secret removes it. The new file replaces the old one
    // atomically and is private from its creation. Throws copier::RuntimeError.
    void save(std::string_view secret) const;

    // Removes the stored secret; nothing stored is not a failure.
    void remove() const;

    const fs::path& path() const { return file_; }

  private:
    fs::path file_;
    logging::LoggerPtr log_;
};

}  // namespace copier::secret_store

#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end
// of the test.

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace copier::testutil {

class TempDir {
  public:
    TempDir() {
#ifdef _WIN32
        // No mkdtemp: a random name, created only when it is new.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate = std::filesystem::temp_directory_path() /
                                   ("copier-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) path_ = candidate;
        }
        if (path_.empty()) throw std::runtime_error("no free temporary folder name");
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "copier-test-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
#endif
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const {
        return path_;
    }
    std::filesystem::path operator/(const std::string& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifdef _WIN32
// The environment through its wide form, UTF-8 outside, so that any character survives.
inline const char* getenv_utf8(const char* name) {
    thread_local std::string value;
    const wchar_t* wide =
        _wgetenv(std::filesystem::path(std::u8string(name, name + strlen(name))).c_str());
    if (wide == nullptr) return nullptr;
    const auto u8 = std::filesystem::path(wide).u8string();
    value.assign(u8.begin(), u8.end());
    return value.c_str();
}
inline void setenv_utf8(const char* name, const char* value) {
    const auto wide = [](const char* text) {
        return std::filesystem::path(std::u8string(text, text + strlen(text))).wstring();
    };
    _wputenv_s(wide(name).c_str(), value != nullptr ? wide(value).c_str() : L"");
}
#else
inline const char* getenv_utf8(const char* name) {
    return getenv(name);
}
inline void setenv_utf8(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}
#endif

// Sets (or unsets, with nullptr) an environment variable for the life of the object. Names and
// values are UTF-8.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv_utf8(name)) old_ = old, had_ = true;
        setenv_utf8(name, value);
    }
    // A path as the variable's value, whatever characters it holds.
    ScopedEnv(const char* name, const std::filesystem::path& value)
        : ScopedEnv(name, reinterpret_cast<const char*>(value.u8string().c_str())) {}
    ~ScopedEnv() { setenv_utf8(name_.c_str(), had_ ? old_.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace copier::testutil

/*
 * Decides which per-user folder holds the program's settings, data and logs, and puts the first
 * settings files there. The paths build on each other: get_base_root gives the product's folder,
 * get_appdata_root adds the active profile's subfolder, and the logs and data folders lie below
 * that, created when asked for. The active profile is one process-wide name behind a mutex, so
 * set_profile has to run before asking for paths that should follow it. ensure_settings_files
 * fills in missing files from templates beside the executable or from built-in text.
 */
#include "core/appdata.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/config.h"
#include "core/errors.h"

namespace copier::appdata {

namespace {

// An environment variable as a path, or nothing when unset or empty. Windows reads the wide
// form: the narrow one is in the ANSI code page and loses characters outside it.
std::optional<fs::path> env_path(const char* name) {
#ifdef _WIN32
    // Each char is widened by itself, which is right only for ASCII variable names.
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = ::_wgetenv(wide_name.c_str());
#else
    const char* value = std::getenv(name);
#endif
    // An empty value counts as unset; taken as a path it would make the folders relative to the
    // working directory.
    if (value == nullptr || *value == 0) return std::nullopt;
    return fs::path(value);
}

#ifdef _WIN32
fs::path home_dir() {
    if (auto profile = env_path("USERPROFILE")) return *profile;
    throw RuntimeError("cannot determine the home folder (USERPROFILE unset)");
}
#else
fs::path home_dir() {
    if (auto home = env_path("HOME")) return *home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with found still null means that the user has no entry, so both are tested.
    // pw_dir points into buffer, and the returned path copies it before buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return found->pw_dir;
    }
    throw RuntimeError("cannot determine the home folder (HOME unset, no passwd entry)");
}
#endif

// The running program's file.
std::optional<fs::path> executable_file() {
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // A path that does not fit is cut and n equals the buffer's size, so only a smaller n is a
        // whole path. Otherwise the buffer doubles, 260 to 520 and so on, and the call is
        // repeated.
        if (n < buffer.size()) return fs::path(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
#endif
}

fs::path with_created(fs::path dir) {
    // A folder that is already there is no error; a failure to create one throws, so callers get
    // no path in that case.
    fs::create_directories(dir);
    return dir;
}

// Lowercase vendor word behind a dot: ".halvorex".
std::string hidden_vendor_dir() {
    std::string name(".");
    for (char c : config::APP_VENDOR) {
        // Plain ASCII arithmetic, so the folder's name does not depend on the locale; other
        // characters stay as they are.
        name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return name;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error("cannot read file", path,
                                   std::error_code(errno, std::generic_category()));
    }
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal here; bad() singles out a real read error, so that
    // half a file is not returned as whole.
    if (in.bad()) {
        throw fs::filesystem_error("cannot read file", path,
                                   std::error_code(errno, std::generic_category()));
    }
    // Text-mode reading: CR LF and lone CR become the platform's line break.
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            text += '\n';
            // Skips the LF of a CR LF pair so that the pair gives one break: "a\r\nb\rc" becomes
            // "a\nb\nc".
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            text += raw[i];
        }
    }
    return text;
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed before the last test, because a buffered write may fail only now, and the stream's
    // destructor would not report it.
    if (out) out.flush();
    if (!out) {
        throw fs::filesystem_error("cannot write file", path,
                                   std::error_code(errno, std::generic_category()));
    }
}

// Creates `target` when missing: a copy of the template of the same name when there is one,
// else `fallback`. An existing file is left exactly as it is.
void create_if_missing(const fs::path& target, const std::optional<fs::path>& templates_dir,
                       const std::string& fallback) {
    if (fs::exists(target)) return;
    if (templates_dir) {
        // The template is found by file name alone: settings.json in the data folder is looked up
        // as settings.json in templates_dir.
        const fs::path source = *templates_dir / target.filename();
        if (fs::exists(source)) {
            // The copy goes through read_text, so its line ends are normalised and not copied byte
            // for byte.
            write_text(target, read_text(source));
            return;
        }
    }
    write_text(target, fallback);
}

}  // namespace

namespace {

// Guards current_profile, which any thread may read through profile(). An empty name stands for
// the base folder, without a profile.
std::mutex profile_mutex;
std::string current_profile;

}  // namespace

bool valid_profile_name(std::string_view name) {
    if (name.empty() || name.size() > MAX_PROFILE_NAME) return false;
    // The name becomes a folder under "profiles". With no dots or separators allowed, a name such
    // as ".." or "a/b" cannot point elsewhere.
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return !reserved_device_name(name);
}

namespace {

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Equal lengths are settled first, so the loop can index both views with one counter.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

}  // namespace

bool reserved_device_name(std::string_view name) {
    // Windows also takes "CON.txt" or "NUL " for the device; profile names hold neither dots nor
    // spaces, so the bare name is what counts here.
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (equal_ignoring_case(name, device)) return true;
    }
    // The length test comes first and makes name[3] valid. "com1" and "LPT9" are reserved; "COM0"
    // and "COM10" are not.
    return name.size() == 4 &&
           (equal_ignoring_case(name.substr(0, 3), "COM") ||
            equal_ignoring_case(name.substr(0, 3), "LPT")) &&
           name[3] >= '1' && name[3] <= '9';
}

bool same_profile_name(std::string_view a, std::string_view b) {
#ifdef _WIN32
    // Windows file names ignore case by default, so "Main" and "main" would share one folder
    // there; elsewhere they are two profiles.
    return equal_ignoring_case(a, b);
#else
    return a == b;
#endif
}

void set_profile(const std::string& name) {
    // Checked before anything is stored: a bad name throws and leaves the current profile as it
    // was. An empty name is accepted and goes back to the base folder.
    if (!name.empty() && !valid_profile_name(name))
        throw ValueError("profile: not a valid name: \"" + name + "\"");
    std::lock_guard lock(profile_mutex);
    current_profile = name;
}

std::string profile() {
    std::lock_guard lock(profile_mutex);
    // Returns a copy made under the lock, so a later set_profile does not change what the caller
    // holds.
    return current_profile;
}

fs::path get_base_root() {
    // APPDATA is tried on every platform, not only Windows; where it is unset, the hidden vendor
    // folder in the home folder is used.
    if (auto appdata = env_path("APPDATA")) {
        return with_created(*appdata / config::APP_VENDOR / config::APP_PRODUCT);
    }
    return with_created(home_dir() / hidden_vendor_dir() / config::APP_PRODUCT);
}

fs::path get_appdata_root() {
    // Read afresh on each call, so the result follows set_profile: profile "demo" gives
    // "profiles/demo" below the base folder.
    const std::string name = profile();
    if (name.empty()) return get_base_root();
    return with_created(get_base_root() / "profiles" / name);
}

fs::path get_logs_dir() {
    return with_created(get_appdata_root() / "logs");
}

fs::path get_data_dir() {
    return with_created(get_appdata_root() / "data");
}

std::optional<fs::path> get_packaged_data_dir() {
    const std::optional<fs::path> exe = executable_file();
    if (!exe) return std::nullopt;
    std::error_code ec;
    fs::path dir = exe->parent_path() / "data";
    // Unlike the folders above, this one is only looked for and never created; no result means
    // that there are no templates.
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

const std::string& default_settings_text() {
    // Built once, on the first call, and alive until the program ends, so the returned reference
    // stays valid. The text goes to the file as written, keeping this order of keys and forms such
    // as 0.10.
    static const std::string text =
        "{\n"
        "  \"terminal_path\": \"\",\n"
        "  \"expected_login\": \"\",\n"
        "  \"hub_mode\": \"Local (this PC)\",\n"
        "  \"hub_host\": \"127.0.0.1\",\n"
        "  \"hub_port\": 5005,\n"
        "  \"hub_account_key\": \"\",\n"
        "  \"multiplier\": 1.0,\n"
        "  \"magic\": 777001,\n"
        "  \"sym_prefix\": \"\",\n"
        "  \"sym_suffix\": \"\",\n"
        "  \"fixed_lot_enabled\": false,\n"
        "  \"fixed_lot\": 0.10,\n"
        "  \"execution_enabled\": true,\n"
        "  \"log_level\": \"INFO\",\n"
        "  \"update\": {\n"
        "    \"enabled\": true,\n"
        "    \"manifest_url\": \"\",\n"
        "    \"public_key_b64\": \"\"\n"
        "  }\n"
        "}\n";
    return text;
}

std::pair<fs::path, fs::path> ensure_settings_files() {
    return ensure_settings_files(get_packaged_data_dir());
}

std::pair<fs::path, fs::path> ensure_settings_files(const std::optional<fs::path>& templates_dir) {
    const fs::path data = get_data_dir();
    const fs::path settings = data / "settings.json";
    const fs::path mapping = data / "mapping.json";
    // The two files are handled separately: a missing mapping is created beside existing settings,
    // which stay untouched.
    create_if_missing(settings, templates_dir, default_settings_text());
    create_if_missing(mapping, templates_dir, "{}\n");
    return {settings, mapping};
}

}  // namespace copier::appdata

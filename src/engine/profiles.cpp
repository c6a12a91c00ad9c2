/*
 * Finds out whether a magic number is already taken by another profile under the same data root,
 * and words the refusal. Candidate settings files are gathered first, the default profile and then
 * the named ones, and read one by one until a match turns up. Nothing is cached, so each call sees
 * the files as they are now.
 */
#include "engine/profiles.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/appdata.h"
#include "core/json.h"
#include "engine/settings.h"

namespace copier::engine {

namespace fs = std::filesystem;

namespace {

// A missing file, broken JSON, an absent magic and a value json_whole_number rejects by throwing
// all give nullopt, so a damaged profile cannot block the check of the others.
std::optional<std::int64_t> magic_in(const fs::path& settings_file) {
    try {
        std::ifstream in(settings_file, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        const json::Json settings = json::parse(text.str());
        const json::Json* magic = json::member(settings, "magic");
        if (!magic) return std::nullopt;
        return json_whole_number(*magic, "magic");
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> other_profile_with_magic(const fs::path& data_root,
                                                    std::string_view own_profile,
                                                    std::int64_t magic) {
    std::vector<std::pair<std::string, fs::path>> profiles;
    profiles.emplace_back("", data_root / "data" / "settings.json");
    std::error_code ec;
    std::vector<std::string> names;
    // With an error code given, a missing profiles folder yields an empty range instead of an
    // exception, and only the default profile is checked.
    for (const auto& entry : fs::directory_iterator(data_root / "profiles", ec)) {
        if (entry.is_directory(ec)) names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting makes the answer repeatable. If "b" and "a" both use
    // the number, "a" is named.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        profiles.emplace_back(name, data_root / "profiles" / name / "data" / "settings.json");

    for (const auto& [name, file] : profiles) {
        if (appdata::same_profile_name(name, own_profile)) continue;
        // An empty optional never equals a number, so unreadable settings count as no match.
        if (magic_in(file) == magic)
            return name.empty() ? std::string(DEFAULT_PROFILE_LABEL) : name;
    }
    return std::nullopt;
}

std::string magic_in_use_text(std::int64_t magic, std::string_view other_profile) {
    return "Magic " + std::to_string(magic) + " is already used by profile " +
           std::string(other_profile) +
           ". Each profile needs its own magic number, or each would manage the other's "
           "positions.";
}

}  // namespace copier::engine

#pragma once
// Several accounts side by side: each profile keeps its own data folder (core/appdata.h). Two
// profiles that share a magic number would take each other's positions for their own copies,
// so Connect MT5 refuses a magic number that another profile of the same data root uses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace copier::engine {

// How the default profile is named in messages.
inline constexpr std::string_view DEFAULT_PROFILE_LABEL = "(default)";

// The first other profile under `data_root` (the default one, then profiles/* in name order)
// whose settings.json holds `magic`; `own_profile` ("" for the default) is skipped. Profiles
// whose settings cannot be read are skipped.
std::optional<std::string> other_profile_with_magic(const std::filesystem::path& data_root,
                                                    std::string_view own_profile,
                                                    std::int64_t magic);

// The refusal's text, naming the other profile.
std::string magic_in_use_text(std::int64_t magic, std::string_view other_profile);

}  // namespace copier::engine

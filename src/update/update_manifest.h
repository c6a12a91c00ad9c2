#pragma once
// The update manifest record, the version comparison and the signed message.

#include <string>
#include <string_view>

#include "core/json.h"

namespace copier::updater {

// The four texts of a manifest, as received (not trimmed).
struct UpdateManifest {
    std::string version;
    std::string url;
    std::string sha256;
    std::string sig_b64;

    bool operator==(const UpdateManifest&) const = default;
};

// A settings or manifest value as text: "" when empty (absent, null, false, 0, "", [] or {}),
// a text unchanged, anything else in its log-line text form (True, 5, 1.5, ...).
std::string value_text(const json::Json* value);

// Reads `version`, `url`, `sha256` and `sig_b64` (or `signature` when `sig_b64` is empty).
// Throws ValueError when `manifest` is not a JSON object.
UpdateManifest parse_manifest(const json::Json& manifest);

// True when `remote` is a newer version than `current`. Each text is trimmed and split at every
// "."; a piece counts as its whole decimal number (sign and surrounding white space allowed,
// any size), anything else as 0; the shorter list is padded with zeros and the first differing
// piece decides.
bool is_newer_version(std::string_view current, std::string_view remote);

// The text that the release signature covers: version|sha256|url, exactly as received.
std::string signed_message(const UpdateManifest& manifest);

// The manifest's version becomes part of the staged file's name. It is accepted only when it
// is 1 to 128 characters of A-Z, a-z, 0-9, ".", "_", "-", "+" and blanks: nothing that could
// leave the updates folder, name a device or stream, or disturb the update script.
bool is_safe_version(std::string_view version);

// "mt5_slave_{version}.exe" on Windows, "mt5_slave_{version}" elsewhere.
std::string staged_file_name(std::string_view version);

}  // namespace copier::updater

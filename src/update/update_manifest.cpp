/*
 * Turns a received manifest into plain texts and derives from them whether the release is newer,
 * which text its signature covers and how its staged file is named. String values are kept
 * untrimmed, because signed_message joins them again and a changed byte would no longer match the
 * signature. Versions are compared as lists of digit strings, so no number can overflow.
 * staged_file_name does not check its argument, so is_safe_version has to accept the version
 * first.
 */
#include "update/update_manifest.h"

#include <algorithm>
#include <vector>

#include "core/errors.h"
#include "core/utils.h"

namespace copier::updater {

using utils::trim;

namespace {

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// One version piece as an integer of any size: its sign and its digits without leading zeros.
struct Piece {
    bool negative = false;
    // Zero has just this one form, which lets compare() rank by length.
    std::string magnitude;  // empty for zero
};

// The piece's whole decimal number: optional sign, digits with single "_" between them, white
// space around; anything else is 0.
Piece parse_piece(std::string_view text) {
    text = trim(text);
    Piece piece;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // With a digit at both ends, a "_" found in the loop has a neighbour on each side, so text[i -
    // 1] and text[i + 1] stay in range.
    if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return piece;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (is_digit(ch)) {
            // Drops leading zeros: "007" becomes "7" and "0" becomes empty.
            if (!(digits.empty() && ch == '0')) digits.push_back(ch);
        } else if (ch == '_' && is_digit(text[i - 1]) && is_digit(text[i + 1])) {
            continue;
        } else {
            // `piece` is filled only after the loop, so "12rc1" counts as 0, not 12.
            return piece;
        }
    }
    piece.magnitude = std::move(digits);
    // "-0" must not stay negative, or it would rank below "0".
    piece.negative = negative && !piece.magnitude.empty();
    return piece;
}

int compare(const Piece& a, const Piece& b) {
    if (a.negative != b.negative) return a.negative ? -1 : 1;
    int magnitude_order = 0;
    // Without leading zeros the longer number is the larger, so "10" beats "9"; at equal length,
    // text order is numeric order.
    if (a.magnitude.size() != b.magnitude.size()) {
        magnitude_order = a.magnitude.size() < b.magnitude.size() ? -1 : 1;
    } else {
        const int c = a.magnitude.compare(b.magnitude);
        magnitude_order = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Below zero the larger magnitude is the smaller number: -10 comes before -9.
    return a.negative ? -magnitude_order : magnitude_order;
}

std::vector<Piece> version_pieces(std::string_view version) {
    version = trim(version);
    std::vector<Piece> pieces;
    while (true) {
        const auto dot = version.find('.');
        // Without a dot the rest is taken whole, so even an empty version yields one zero piece,
        // and "1." yields 1 and 0.
        pieces.push_back(parse_piece(version.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return pieces;
}

}  // namespace

std::string value_text(const json::Json* value) {
    if (json::is_empty(value)) return {};
    if (value->is_string()) return value->get<std::string>();
    return json::text_form(*value);
}

UpdateManifest parse_manifest(const json::Json& manifest) {
    if (!manifest.is_object()) throw ValueError("manifest is not a JSON object");
    UpdateManifest m;
    m.version = value_text(json::member(manifest, "version"));
    m.url = value_text(json::member(manifest, "url"));
    m.sha256 = value_text(json::member(manifest, "sha256"));
    m.sig_b64 = value_text(json::first_non_empty(manifest, {"sig_b64", "signature"}));
    return m;
}

bool is_newer_version(std::string_view current, std::string_view remote) {
    const auto a = version_pieces(current);
    const auto b = version_pieces(remote);
    const Piece zero;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // Padding makes "1.2" equal to "1.2.0", which is not newer, while "1.9" against "1.10" is
        // decided by 9 < 10.
        const int order = compare(i < a.size() ? a[i] : zero, i < b.size() ? b[i] : zero);
        if (order != 0) return order < 0;
    }
    return false;
}

std::string signed_message(const UpdateManifest& manifest) {
    // The order and separators are part of what was signed; changing either breaks verification of
    // existing signatures.
    return manifest.version + "|" + manifest.sha256 + "|" + manifest.url;
}

bool is_safe_version(std::string_view version) {
    constexpr std::size_t MAX_VERSION_CHARS = 128;
    if (version.empty() || version.size() > MAX_VERSION_CHARS) return false;
    // Path separators, colons, quotes and non-ASCII bytes fail here.
    return std::all_of(version.begin(), version.end(), [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || is_digit(ch) || ch == '.' ||
               ch == '_' || ch == '-' || ch == '+' || ch == ' ';
    });
}

std::string staged_file_name(std::string_view version) {
#ifdef _WIN32
    constexpr std::string_view suffix = ".exe";
#else
    constexpr std::string_view suffix = "";
#endif
    return "mt5_slave_" + std::string(version) + std::string(suffix);
}

}  // namespace copier::updater

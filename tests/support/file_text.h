#pragma once
// Expected texts of the files the application writes, which carry the platform's line break
// (json::FILE_LINE_BREAK): the tests write them with "\n" and compare them through this.

#include <string>
#include <string_view>

#include "core/json.h"

namespace copier::testutil {

// `text` with each "\n" turned into the line break of written files.
inline std::string with_file_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n') {
            out += json::FILE_LINE_BREAK;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace copier::testutil

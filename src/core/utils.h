#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace copier::utils {

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ", whole seconds.
std::string utc_iso();
// `when` in UTC through strftime's `format` ("%Y%m%dT%H%M%SZ", ...).
std::string utc_text(std::time_t when, const char* format);

// A random UUID version 4 in its 36-character text form.
std::string uuid4();

// Wall-clock seconds since the epoch, as a double.
double now_seconds();

// `text` without the white space around it: ASCII blanks and the separators 0x1c-0x1f, as a
// Unicode-aware strip removes them from the texts people type into fields and files.
std::string_view trim(std::string_view text);

}  // namespace copier::utils

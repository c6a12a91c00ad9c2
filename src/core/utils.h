#pragma once

#include <string>

namespace copier::utils {

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ", whole seconds.
std::string utc_iso();

// A random UUID version 4 in its 36-character text form.
std::string uuid4();

// Wall-clock seconds since the epoch, as a double.
double now_seconds();

}  // namespace copier::utils

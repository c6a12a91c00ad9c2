/*
 * Fills numbered placeholders in one pass from left to right, so a value that itself contains %1
 * is copied as it is and not expanded again.
 */
#include "engine/user_text.h"

namespace copier::engine {

std::string fill_text(std::string_view source, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '%' && i + 1 < source.size() && source[i + 1] >= '1' && source[i + 1] <= '9') {
            // One digit is read: %12 gives the first value followed by a 2.
            const auto n = static_cast<std::size_t>(source[i + 1] - '1');
            if (n < args.size()) {
                out += args[n];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string UserText::text() const {
    return fill_text(source, args);
}

}  // namespace copier::engine

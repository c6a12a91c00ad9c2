/*
 * Checks the time and id helpers against the C library's clock and the expected text shapes.
 */
#include "core/utils.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include <cmath>
#include <ctime>
#include <regex>
#include <set>

namespace copier::utils {
namespace {

TEST(Utils, UtcIsoIsWholeSecondsUtcNow) {
    // Clock readings on both sides of the call allow for a second that ticks over during it.
    const std::time_t before = std::time(nullptr);
    const std::string text = utc_iso();
    const std::time_t after = std::time(nullptr);

    ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << text;
    std::tm parts{};
    std::istringstream in(text);
    in >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%SZ");
    ASSERT_FALSE(in.fail()) << text;
#ifdef _WIN32
    // mktime would take the fields as local time; this call and timegm take them as UTC.
    const std::time_t parsed = _mkgmtime(&parts);
#else
    const std::time_t parsed = timegm(&parts);
#endif
    EXPECT_GE(parsed, before);
    EXPECT_LE(parsed, after);
}

TEST(Utils, Uuid4IsVersion4TextAndUnique) {
    // The third group starts with the version digit 4, the fourth with the variant (8, 9, a or b).
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = uuid4();
        ASSERT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(Utils, NowSecondsIsTheWallClock) {
    const double now = now_seconds();
    // Whole seconds lag by up to one, hence the tolerance of two.
    EXPECT_LT(std::fabs(now - static_cast<double>(std::time(nullptr))), 2.0);
}

}  // namespace
}  // namespace copier::utils

#pragma once
// The history as CSV: UTF-8 without a byte-order mark, one header row, a row per stored trade
// event in the order given, times in ISO-8601 UTC ("2026-01-05T10:00:00.123Z"), numbers with a
// '.' decimal point whatever the locale, absent values empty, lines ending in "\n". A field
// holding a comma, a quote or a line break is quoted, its quotes doubled.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "history/history_row.h"

namespace copier::history {

std::string csv_header();
std::string csv_line(const HistoryRow& row);
void write_csv(std::ostream& out, const std::vector<HistoryRow>& rows);

// Writes the rows of the history at `database` received at or after `since_us` (all when
// absent), oldest first, to `file` (replaced whole: written beside it, then renamed). Answers
// the number of rows. Throws with a message for the user when either file cannot be used.
std::size_t export_history_csv(const std::filesystem::path& database,
                               const std::filesystem::path& file,
                               std::optional<std::int64_t> since_us);

// "YYYY-MM-DD" as the UTC midnight that starts it, in microseconds; nothing when it is not a
// valid date.
std::optional<std::int64_t> parse_day_utc(const std::string& text);

}  // namespace copier::history

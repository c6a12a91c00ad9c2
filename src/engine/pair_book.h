#pragma once
// What the copier knows of each pair beyond its two tickets, and which master tickets it did not
// copy. mapping.json keeps its own form (master key -> local ticket), so this lives beside it in
// mapping.pairs.json:
//
//   {
//     "pairs": {
//       "512": {"master_volume": 1.0, "master_left": 0.75, "symbol": "EURUSD", "side": "BUY",
//               "copy_volume": 0.5}
//     },
//     "not_copied": {"513": "symbol_blocked"}
//   }
//
// A partial close is copied in the master's proportion: the part the master closed over what it
// still held. Without the master's volumes (a pair from before this file, a recovered copy) the
// partial close falls back to the scaled volume. An exit whose master ticket was never copied
// (its OPEN skipped, refused or failed) must touch nothing: the not-copied list tells it apart
// from an exit of a copy whose pair was lost. The list keeps the latest NOT_COPIED_KEPT keys.
//
// Owned by the engine thread; the mapping writer keeps its own copy and saves it.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"
#include "core/logger.h"

namespace copier::engine {

inline constexpr std::size_t NOT_COPIED_KEPT = 5000;

struct PairFacts {
    std::optional<double> master_volume;  // the master's volume at its OPEN
    std::optional<double> master_left;    // what the master still holds
    std::string symbol;                   // the copy's symbol on this terminal
    std::string side;                     // "BUY" or "SELL"
    std::optional<double> copy_volume;    // the copy's volume as filled

    bool operator==(const PairFacts&) const = default;
};

class PairBook {
  public:
    // A pair stored (or stored again): its facts, and its key leaves the not-copied list.
    void store(const std::string& key, PairFacts facts);
    const PairFacts* find(const std::string& key) const;
    // The master closed `closed` of the pair's position: what it holds shrinks, never below 0.
    void master_closed(const std::string& key, double closed);
    // The master's OPEN of `key` was not copied, for `reason`.
    void not_copied(const std::string& key, const std::string& reason);
    std::optional<std::string> not_copied_reason(const std::string& key) const;
    void clear();

    std::size_t pairs() const { return pairs_.size(); }
    std::size_t not_copied_count() const { return not_copied_.size(); }

    json::Json to_json() const;
    // Throws ValueError for a record that does not fit; members it cannot use are skipped.
    static PairBook from_json(const json::Json& record);

    bool operator==(const PairBook&) const = default;

  private:
    std::unordered_map<std::string, PairFacts> pairs_;
    std::unordered_map<std::string, std::string> not_copied_;
    std::deque<std::string> not_copied_order_;  // oldest first
};

// mapping.pairs.json beside mapping.json.
std::filesystem::path pair_book_path(const std::filesystem::path& mapping_path);

// Rewriting the whole book for every change would cost a busy copier more than its trades, so
// changes go to mapping.pairs.journal beside the book, one line each, and the book is written
// whole now and then (save_pair_book), which empties the journal. A line holds where a pair or a
// key now stands, not a difference, so replaying a line twice changes nothing:
//   {"master_volume":1.0,"master_left":0.5,"symbol":"EURUSD","side":"BUY","pair":"512"}
//   {"not_copied":"513","reason":"symbol_blocked"}
std::filesystem::path pair_journal_path(const std::filesystem::path& book_path);
std::string pair_journal_line(const std::string& key, const PairFacts& facts);
std::string not_copied_journal_line(const std::string& key, const std::string& reason);

// Reads the book and replays its journal. A missing file is an empty book; one that cannot be
// read is kept aside as "<name>.damaged-<UTC time>" with the warning "pair_book_damaged_kept
// ...", and the book starts empty (partial closes of the pairs it held fall back to the scaled
// volume). Journal lines that cannot be read (a cut-off last one) are skipped with a warning.
PairBook load_pair_book(const std::filesystem::path& path, const logging::LoggerPtr& logger);

// Writes the book durably (temporary file, flushed, renamed) and removes its journal. Logs
// "pair_book_save_failed" and answers false when it could not.
bool save_pair_book(const PairBook& book, const std::filesystem::path& path,
                    const logging::LoggerPtr& logger);

// Appends journal lines, flushed to disk. Logs "pair_book_save_failed" and answers false when
// it could not; the journal's end may then be cut off, so the next save should be whole.
bool append_pair_journal(const std::filesystem::path& path, std::string_view lines,
                         const logging::LoggerPtr& logger);

}  // namespace copier::engine

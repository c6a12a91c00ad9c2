/*
 * Keeps the facts of copied pairs and the list of uncopied master tickets in memory, and moves
 * them to and from disk. Changes reach the disk as journal lines through append_pair_journal,
 * while save_pair_book writes the whole state and then drops the journal. Loading runs the other
 * way: the book file first, then the journal replayed over it in file order, so the later line for
 * a key wins. The same record helpers serve both formats, so a pair looks alike in the book and in
 * a journal line. The not-copied list is held twice, as a map for lookup and a deque for age, and
 * both must change together.
 */
#include "engine/pair_book.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <system_error>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "engine/ticket_mapping.h"

namespace copier::engine {

namespace fs = std::filesystem;
using json::Json;

namespace {

// Reads an optional volume. A missing, non-numeric, infinite or negative member becomes "unknown"
// instead of an error, so one bad number does not cost the rest of the record. Zero passes,
// because a master_left of 0 is a real state: the master holds nothing more.
std::optional<double> finite_number(const Json& record, const char* key) {
    const Json* v = json::member(record, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d) || d < 0) return std::nullopt;
    return d;
}

std::string text_member(const Json& record, const char* key) {
    const Json* v = json::member(record, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Unset volumes are left out rather than written as 0, so that "unknown" comes back as "unknown"
// after a save and load.
Json facts_record(const PairFacts& f) {
    Json record = Json::object();
    if (f.master_volume) record["master_volume"] = *f.master_volume;
    if (f.master_left) record["master_left"] = *f.master_left;
    record["symbol"] = f.symbol;
    record["side"] = f.side;
    if (f.copy_volume) record["copy_volume"] = *f.copy_volume;
    return record;
}

// Cannot refuse an object: whatever is missing or of the wrong type ends up unset, or as an empty
// string for symbol and side.
PairFacts facts_from_record(const Json& record) {
    PairFacts f;
    f.master_volume = finite_number(record, "master_volume");
    f.master_left = finite_number(record, "master_left");
    f.symbol = text_member(record, "symbol");
    f.side = text_member(record, "side");
    f.copy_volume = finite_number(record, "copy_volume");
    return f;
}

// Applies one journal line to the book; false for a line that is not one (a cut-off last line).
bool apply_journal_line(PairBook& book, std::string_view line) {
    Json record;
    try {
        record = json::parse(line);
    } catch (const std::exception&) {
        return false;
    }
    if (!record.is_object()) return false;
    // "pair" is tested before "not_copied", so a line holding both as strings counts as a pair.
    // The facts sit in the same object as the key, which is how pair_journal_line writes them.
    const Json* pair = json::member(record, "pair");
    if (pair != nullptr && pair->is_string()) {
        book.store(pair->get<std::string>(), facts_from_record(record));
        return true;
    }
    const Json* not_copied = json::member(record, "not_copied");
    if (not_copied != nullptr && not_copied->is_string()) {
        book.not_copied(not_copied->get<std::string>(), text_member(record, "reason"));
        return true;
    }
    return false;
}

}  // namespace

void PairBook::store(const std::string& key, PairFacts facts) {
    pairs_[key] = std::move(facts);
    // The result of find goes to erase unchecked, which is valid only while the map and the deque
    // hold the same keys. The scan of the deque is linear, but runs only when the key really was
    // on the list.
    if (not_copied_.erase(key) != 0) {
        not_copied_order_.erase(std::find(not_copied_order_.begin(), not_copied_order_.end(), key));
    }
}

// The pointer refers into pairs_. Later inserts of other keys leave it valid, a store of the same
// key changes the facts behind it, and clear makes it dangle.
const PairFacts* PairBook::find(const std::string& key) const {
    const auto it = pairs_.find(key);
    return it == pairs_.end() ? nullptr : &it->second;
}

void PairBook::master_closed(const std::string& key, double closed) {
    const auto it = pairs_.find(key);
    // Written as !(closed > 0) so that a NaN is turned away along with zero and negative amounts.
    // An unset master_left stays unset, since there is nothing to subtract from.
    if (it == pairs_.end() || !it->second.master_left || !(closed > 0)) return;
    // The clamp also absorbs rounding: 0.3 less 0.1 less 0.2 comes out a hair below zero in
    // doubles and is stored as 0. The pair itself stays in the book at 0.
    it->second.master_left = std::max(0.0, *it->second.master_left - closed);
}

void PairBook::not_copied(const std::string& key, const std::string& reason) {
    if (key.empty()) return;
    const auto [it, inserted] = not_copied_.insert_or_assign(key, reason);
    // A key already listed gets the new reason but keeps its place in the deque, so marking it
    // again does not make it younger.
    if (!inserted) return;
    not_copied_order_.push_back(key);
    // With 5000 keys held, a new one makes 5001 and the front, the oldest, is dropped. The map
    // entry goes first because its key is read from the deque's front.
    while (not_copied_order_.size() > NOT_COPIED_KEPT) {
        not_copied_.erase(not_copied_order_.front());
        not_copied_order_.pop_front();
    }
}

std::optional<std::string> PairBook::not_copied_reason(const std::string& key) const {
    const auto it = not_copied_.find(key);
    if (it == not_copied_.end()) return std::nullopt;
    return it->second;
}

void PairBook::clear() {
    pairs_.clear();
    not_copied_.clear();
    not_copied_order_.clear();
}

Json PairBook::to_json() const {
    // Keys sorted, so that the file does not reorder itself from one save to the next.
    std::vector<const std::pair<const std::string, PairFacts>*> sorted;
    sorted.reserve(pairs_.size());
    for (const auto& entry : pairs_) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    Json pairs = Json::object();
    for (const auto* entry : sorted) {
        pairs[entry->first] = facts_record(entry->second);
    }
    Json not_copied = Json::object();
    // Walks the deque rather than the map, so keys are added oldest first. at() throws if the
    // deque names a key the map lacks.
    for (const std::string& key : not_copied_order_) not_copied[key] = not_copied_.at(key);
    return Json{{"pairs", std::move(pairs)}, {"not_copied", std::move(not_copied)}};
}

PairBook PairBook::from_json(const Json& record) {
    if (!record.is_object()) throw ValueError("mapping.pairs.json does not hold an object");
    PairBook book;
    if (const Json* pairs = json::member(record, "pairs"); pairs != nullptr && pairs->is_object()) {
        for (const auto& [key, value] : pairs->items()) {
            if (value.is_object()) book.pairs_[key] = facts_from_record(value);
        }
    }
    if (const Json* keys = json::member(record, "not_copied");
        keys != nullptr && keys->is_object()) {
        for (const auto& [key, reason] : keys->items()) {
            // Goes through not_copied() so that the deque is rebuilt in reading order and the size
            // limit holds for a loaded file too. A reason that is not a string becomes empty, but
            // the key is kept, since its presence alone marks the ticket as not copied.
            book.not_copied(key, reason.is_string() ? reason.get<std::string>() : std::string());
        }
    }
    return book;
}

fs::path pair_book_path(const fs::path& mapping_path) {
    return fs::path(mapping_path).replace_filename("mapping.pairs.json");
}

fs::path pair_journal_path(const fs::path& book_path) {
    return fs::path(book_path).replace_filename("mapping.pairs.journal");
}

std::string pair_journal_line(const std::string& key, const PairFacts& facts) {
    Json record = facts_record(facts);
    record["pair"] = key;
    // The newline ends the record: load_pair_book splits on it, and JSON escapes any newline
    // inside a string, so a key or symbol cannot break a line in two.
    return json::dump_compact(record) + "\n";
}

std::string not_copied_journal_line(const std::string& key, const std::string& reason) {
    return json::dump_compact(Json{{"not_copied", key}, {"reason", reason}}) + "\n";
}

namespace {

PairBook load_book_file(const fs::path& path, const logging::LoggerPtr& logger) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    try {
        return PairBook::from_json(json::parse(files::read_file(path)));
    } catch (const std::exception& e) {
        // Invalid JSON and a top level that is not an object both land here. Moving the file away
        // keeps its content from being overwritten by the next save under the same name.
        const fs::path kept = damaged_mapping_path(path, std::time(nullptr));
        fs::rename(path, kept, ec);
        if (logger) {
            if (ec) {
                logger->error("pair_book_damaged_not_kept: " + path.string() + " (" + e.what() +
                              ") could not be moved: " + ec.message());
            } else {
                logger->warning("pair_book_damaged_kept path=" + kept.string() + " (" + e.what() +
                                "): partial closes of earlier pairs follow the scaled volume");
            }
        }
        return {};
    }
}

}  // namespace

PairBook load_pair_book(const fs::path& path, const logging::LoggerPtr& logger) {
    PairBook book = load_book_file(path, logger);
    const fs::path journal = pair_journal_path(path);
    std::error_code ec;
    if (!fs::exists(journal, ec)) return book;
    std::string text;
    try {
        text = files::read_file(journal);
    } catch (const std::exception& e) {
        if (logger) logger->error(std::string("pair_book_journal_unread: ") + e.what());
        // An unreadable journal still leaves the state of the last whole save, which is returned
        // as it is.
        return book;
    }
    std::size_t skipped = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline. For "a\nb" the first pass takes 0 to 1 and sets
        // start to 2; the second finds no newline, takes 2 to 3 and sets start to 4, which ends
        // the loop.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (!line.empty() && !apply_journal_line(book, line)) ++skipped;
        start = end + 1;
    }
    // A crash in the middle of an append leaves the last line cut off; that change was never
    // acknowledged as saved, so it is dropped here.
    if (skipped != 0 && logger) {
        logger->warning("pair_book_journal_lines_skipped count=" + std::to_string(skipped) +
                        " path=" + journal.string());
    }
    return book;
}

bool save_pair_book(const PairBook& book, const fs::path& path, const logging::LoggerPtr& logger) {
    try {
        // The book must be in place before the journal goes. In the opposite order a failed write
        // would lose the changes that only the journal held.
        files::write_file_atomic(path, json::dump_file(book.to_json()));
        // The file now holds every change the journal did; replaying them again would change
        // nothing, so a crash before this removal loses nothing either.
        const fs::path journal = pair_journal_path(path);
        std::error_code ec;
        // A journal that does not exist is no error: remove then answers false with ec clear, so
        // ec is tested and not the return value.
        if (fs::remove(journal, ec); ec) {
            throw RuntimeError("cannot remove " + journal.string() + ": " + ec.message());
        }
        return true;
    } catch (...) {
        if (logger) logger->exception("pair_book_save_failed");
        return false;
    }
}

bool append_pair_journal(const fs::path& path, std::string_view lines,
                         const logging::LoggerPtr& logger) {
    try {
        // The lines are written as given, so each must already end in its newline, as the two line
        // builders make them; otherwise two records would run together and be skipped on loading.
        files::append_file(pair_journal_path(path), lines);
        return true;
    } catch (...) {
        if (logger) logger->exception("pair_book_save_failed");
        return false;
    }
}

}  // namespace copier::engine

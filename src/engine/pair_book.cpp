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

}  // namespace

void PairBook::store(const std::string& key, PairFacts facts) {
    pairs_[key] = std::move(facts);
    if (not_copied_.erase(key) != 0) {
        not_copied_order_.erase(std::find(not_copied_order_.begin(), not_copied_order_.end(), key));
    }
}

const PairFacts* PairBook::find(const std::string& key) const {
    const auto it = pairs_.find(key);
    return it == pairs_.end() ? nullptr : &it->second;
}

void PairBook::master_closed(const std::string& key, double closed) {
    const auto it = pairs_.find(key);
    if (it == pairs_.end() || !it->second.master_left || !(closed > 0)) return;
    it->second.master_left = std::max(0.0, *it->second.master_left - closed);
}

void PairBook::not_copied(const std::string& key, const std::string& reason) {
    if (key.empty()) return;
    const auto [it, inserted] = not_copied_.insert_or_assign(key, reason);
    if (!inserted) return;
    not_copied_order_.push_back(key);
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
        const PairFacts& f = entry->second;
        Json record = Json::object();
        if (f.master_volume) record["master_volume"] = *f.master_volume;
        if (f.master_left) record["master_left"] = *f.master_left;
        record["symbol"] = f.symbol;
        record["side"] = f.side;
        if (f.copy_volume) record["copy_volume"] = *f.copy_volume;
        pairs[entry->first] = std::move(record);
    }
    Json not_copied = Json::object();
    for (const std::string& key : not_copied_order_) not_copied[key] = not_copied_.at(key);
    return Json{{"pairs", std::move(pairs)}, {"not_copied", std::move(not_copied)}};
}

PairBook PairBook::from_json(const Json& record) {
    if (!record.is_object()) throw ValueError("mapping.pairs.json does not hold an object");
    PairBook book;
    if (const Json* pairs = json::member(record, "pairs"); pairs != nullptr && pairs->is_object()) {
        for (const auto& [key, value] : pairs->items()) {
            if (!value.is_object()) continue;
            PairFacts f;
            f.master_volume = finite_number(value, "master_volume");
            f.master_left = finite_number(value, "master_left");
            f.symbol = text_member(value, "symbol");
            f.side = text_member(value, "side");
            f.copy_volume = finite_number(value, "copy_volume");
            book.pairs_[key] = std::move(f);
        }
    }
    if (const Json* keys = json::member(record, "not_copied");
        keys != nullptr && keys->is_object()) {
        for (const auto& [key, reason] : keys->items()) {
            book.not_copied(key, reason.is_string() ? reason.get<std::string>() : std::string());
        }
    }
    return book;
}

fs::path pair_book_path(const fs::path& mapping_path) {
    return fs::path(mapping_path).replace_filename("mapping.pairs.json");
}

PairBook load_pair_book(const fs::path& path, const logging::LoggerPtr& logger) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    try {
        return PairBook::from_json(json::parse(files::read_file(path)));
    } catch (const std::exception& e) {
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

bool save_pair_book(const PairBook& book, const fs::path& path, const logging::LoggerPtr& logger) {
    try {
        files::write_file_atomic(path, json::dump_file(book.to_json()));
        return true;
    } catch (...) {
        if (logger) logger->exception("pair_book_save_failed");
        return false;
    }
}

}  // namespace copier::engine

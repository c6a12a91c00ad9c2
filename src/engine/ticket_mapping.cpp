/*
 * Pairs master ticket keys with local tickets and works out which local ticket a payload means.
 * resolve_trade_ticket() derives one or two keys from the payload, tries the opens in progress and
 * the stored pairs, and otherwise returns a resolution whose take() searches later or throws.
 * Loading skips values that cannot be tickets and sets a file that fails to parse aside before a
 * save can replace it; saving writes every pair in the order it was first stored. Only
 * PendingOpenSlot locks, so its result can cross threads; the methods of TicketMapping and
 * PendingOpens here take no lock and need one thread or outside locking.
 */
#include "engine/ticket_mapping.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/utils.h"
#include "engine/text_values.h"

namespace copier::engine {

namespace fs = std::filesystem;

namespace {

// 2^64, which a double holds exactly. It is an exclusive bound: converting a double this large or
// larger to an unsigned 64-bit integer is undefined behaviour.
constexpr double kTwoTo64 = 18446744073709551616.0;

// Steps 1 and 2 of resolution: the value naming the ticket, or nullptr when there is none.
const Json* named_ticket(const Json& payload) {
    const Json* value =
        json::first_non_empty(payload, {"ticket", "position_ticket", "master_ticket", "id"});
    if (value == nullptr || value->is_null()) return nullptr;
    if (value->is_string() && value->get_ref<const std::string&>().empty()) return nullptr;
    return value;
}

// A key read as a decimal number and cut toward zero: the integer's decimal text, and the
// integer as a local ticket when the terminal can have it.
struct NumericKey {
    std::string text;
    std::optional<SlaveTicket> ticket;
};

// "1001.0" and "1001.9" both give the text "1001", and "1e3" gives "1000". A negative number keeps
// its text but gets no ticket, and text that is no finite number gives nullopt.
std::optional<NumericKey> numeric_key(const std::string& key) {
    const std::optional<double> number = parse_double_text(key);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    double whole = std::trunc(*number);
    if (whole == 0.0) whole = 0.0;  // -0.0 would print as "-0"
    NumericKey out;
    // Every double beyond 2^53 is a whole number; "%.0f" writes its exact decimal digits.
    out.text = fmt::format("{:.0f}", whole);
    if (whole >= 0.0 && whole < kTwoTo64) out.ticket = static_cast<SlaveTicket>(whole);
    return out;
}

TicketResolution found_ticket(SlaveTicket ticket) {
    TicketResolution r;
    // A zero leaves the resolution in its default state, so a pair that holds 0 is not passed on
    // as a usable ticket.
    if (ticket != 0) {
        r.kind = TicketResolution::Kind::Ticket;
        r.ticket = ticket;
    }
    return r;
}

TicketResolution found_pending(std::shared_ptr<PendingOpenSlot> slot, const std::string& key) {
    TicketResolution r;
    r.kind = TicketResolution::Kind::Pending;
    r.slot = std::move(slot);
    r.master_key = key;
    return r;
}

// A mapping.json value as a local ticket; nullopt for values that are skipped.
std::optional<SlaveTicket> stored_ticket(const Json& value) {
    // Tested before the signed case because is_number_integer() is true for unsigned values too,
    // and reading those above the signed maximum as int64 would change them.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < 0) return std::nullopt;
        return static_cast<SlaveTicket>(n);
    }
    if (value.is_number_float()) {
        // The fraction is cut before the range test, so 5.9 gives 5 and -0.5 gives 0, while -1.0
        // is refused. The bounds also keep the cast below defined.
        const double whole = std::trunc(value.get<double>());
        if (!std::isfinite(whole) || whole <= -1.0 || whole >= kTwoTo64) return std::nullopt;
        return whole <= 0.0 ? 0 : static_cast<SlaveTicket>(whole);
    }
    if (value.is_string()) return parse_unsigned_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

// A mapping.json value that is a number, or a text holding an integer, that no local ticket
// can be (negative, beyond 64 bits, not finite). Other values that are not tickets are skipped
// quietly, as before.
bool out_of_ticket_range(const Json& value) {
    if (value.is_number()) return !stored_ticket(value);
    if (!value.is_string()) return false;
    // Looks only at the form of the text: "-5" and "99999999999999999999" are integers that no
    // ticket can be, so they count as out of range, while "abc" and an empty text do not.
    std::string_view text = utils::trim(value.get_ref<const std::string&>());
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           !stored_ticket(value);
}

// The keys that the top-level object of a well-formed JSON text names more than once, each
// once, in the order of their second appearance. The parser keeps only the last value of such a
// key, so this reads the text itself.
std::vector<std::string> repeated_top_level_keys(std::string_view text) {
    // For an object that names "1", then "2", then "1" twice more, the result is just "1".
    std::vector<std::string> repeated;
    std::set<std::string> seen;
    std::set<std::string> reported;
    int depth = 0;
    // True only between an opening brace or a comma of the top-level object and the string that
    // follows. This tells keys from string values, which look the same to the scan.
    bool expect_key = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // The search for the closing quote steps over a backslash together with the byte after
            // it, so an escaped quote does not end the string.
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            if (depth == 1 && expect_key) {
                std::string key = json::parse(text.substr(i, end - i + 1)).get<std::string>();
                // The first set detects a repeat and the second stops a third appearance from
                // listing the key again.
                if (!seen.insert(key).second && reported.insert(key).second) {
                    repeated.push_back(std::move(key));
                }
                expect_key = false;
            }
            // Jumps to the closing quote, so braces and commas inside strings affect neither the
            // depth nor the key detection.
            i = end;
        } else if (c == '{' || c == '[') {
            ++depth;
            expect_key = c == '{' && depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expect_key = true;
        }
    }
    return repeated;
}

// Moves an unreadable mapping.json aside (a copy when it cannot be moved), so that the next
// save does not replace the pairs it may still hold.
DamagedMapping keep_damaged_mapping(const fs::path& path, std::string reason,
                                    const logging::LoggerPtr& logger) {
    DamagedMapping damaged;
    damaged.reason = std::move(reason);
    const fs::path kept = damaged_mapping_path(path, std::time(nullptr));
    std::error_code ec;
    fs::rename(path, kept, ec);
    if (ec) {
        std::error_code copy_ec;
        // The copy refuses to overwrite an existing target. When it succeeds, the rename's error
        // is cleared, so from here on ec tells whether the content was kept at all; when it fails
        // too, the rename's message is the one reported.
        if (fs::copy_file(path, kept, fs::copy_options::none, copy_ec)) ec.clear();
    }
    if (ec) {
        damaged.keep_failure = ec.message();
        if (logger) {
            logger->error("mapping_damaged_not_kept: " + path.string() + " could not be moved to " +
                          kept.string() + ": " + ec.message() + "; the next save replaces it");
        }
    } else {
        damaged.kept_as = kept;
        if (logger) {
            logger->warning(
                "mapping_damaged_kept path=" + kept.string() +
                ": the mapping starts empty; Connect MT5 pairs the tagged copies again");
        }
    }
    return damaged;
}

}  // namespace

std::string ticket_key(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return json::text_form(value);
}

void TicketMapping::store(const std::string& key, SlaveTicket ticket) {
    // The index holds positions in entries_, so both must change together: a new key is given the
    // position that the append below fills. A known key keeps its place and only its ticket
    // changes, which keeps the order of the saved file stable.
    const auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) {
        entries_.emplace_back(key, ticket);
    } else {
        entries_[it->second].second = ticket;
    }
}

std::optional<SlaveTicket> TicketMapping::find(std::string_view key) const {
    const auto it = index_.find(std::string(key));
    if (it == index_.end()) return std::nullopt;
    return entries_[it->second].second;
}

void TicketMapping::clear() {
    entries_.clear();
    index_.clear();
}

Json TicketMapping::to_json() const {
    Json out = Json::object();
    for (const auto& [key, ticket] : entries_) out[key] = ticket;
    return out;
}

// The key as written comes first, followed by its whole-number form when that differs: "1001.0"
// gives "1001.0" and "1001", while "1001" gives only itself. Lookups try them in this order, so an
// exact match wins.
std::vector<std::string> named_ticket_keys(const Json& payload) {
    const Json* value = named_ticket(payload);
    if (value == nullptr) return {};
    std::vector<std::string> keys{ticket_key(*value)};
    if (std::optional<NumericKey> numeric = numeric_key(keys.front());
        numeric && numeric->text != keys.front()) {
        keys.push_back(std::move(numeric->text));
    }
    return keys;
}

std::optional<SlaveTicket> mapped_ticket(const Json& payload, const TicketMapping& mapping) {
    for (const std::string& key : named_ticket_keys(payload)) {
        if (auto ticket = mapping.find(key)) return ticket;
    }
    return std::nullopt;
}

void PendingOpenSlot::fulfil(SlaveTicket ticket) {
    std::lock_guard lock(mutex_);
    filled_ = true;
    ticket_ = ticket;
}

void PendingOpenSlot::fail() {
    std::lock_guard lock(mutex_);
    filled_ = true;
    ticket_ = 0;
}

std::optional<SlaveTicket> PendingOpenSlot::ticket() const {
    std::lock_guard lock(mutex_);
    // An open still running and one that failed look the same to the caller: neither has a ticket.
    if (!filled_ || ticket_ == 0) return std::nullopt;
    return ticket_;
}

std::shared_ptr<PendingOpenSlot> PendingOpens::begin(const std::string& key) {
    if (key.empty()) return nullptr;
    auto slot = std::make_shared<PendingOpenSlot>();
    // A second open under the same key takes over the map entry, while holders of the earlier slot
    // keep it through their shared pointer.
    slots_[key] = slot;
    return slot;
}

void PendingOpens::finish(const std::string& key, const std::shared_ptr<PendingOpenSlot>& slot) {
    if (slot == nullptr) return;
    const auto it = slots_.find(key);
    // The slot is compared as well as the key: when a newer open has replaced this one under the
    // same key, finishing the older must not remove the newer.
    if (it != slots_.end() && it->second == slot) slots_.erase(it);
}

std::shared_ptr<PendingOpenSlot> PendingOpens::find(std::string_view key) const {
    const auto it = slots_.find(std::string(key));
    return it == slots_.end() ? nullptr : it->second;
}

std::string TicketResolution::text() const {
    switch (kind) {
        case Kind::Ticket:
            return std::to_string(ticket);
        case Kind::Pending:
            return "pending master_ticket=" + master_key;
        case Kind::Tagged:
            return "tagged master_ticket=" + master_key;
        case Kind::NotCopied:
            return "not_copied master_ticket=" + master_key;
        case Kind::Missing:
            break;
    }
    return "None";
}

std::string no_copy_text(const std::string& master_key, std::int64_t magic) {
    return "master ticket " + master_key +
           " has no copy here: no pair holds it, and no open position with magic " +
           std::to_string(magic) + " names it in its comment";
}

// Does not wait. For a pending open it reads the slot at the moment of the call, so it must run
// after that open has ended; an unfilled or failed slot ends in the "missing ticket" error.
SlaveTicket TicketResolution::take() const {
    switch (kind) {
        case Kind::Ticket:
            if (ticket != 0) return ticket;
            break;
        case Kind::Pending:
            if (slot != nullptr) {
                if (const std::optional<SlaveTicket> opened = slot->ticket()) return *opened;
            }
            break;
        case Kind::Tagged: {
            if (!find_tagged) throw RuntimeError(no_copy_text(master_key, magic));
            // The search runs here and not during resolution, so it sees the positions as they are
            // when the ticket is needed.
            const std::optional<SlaveTicket> found = find_tagged(tag_keys, magic);
            if (!found || *found == 0) throw RuntimeError(no_copy_text(master_key, magic));
            return *found;
        }
        case Kind::NotCopied:
        case Kind::Missing:
            break;
    }
    throw RuntimeError("missing ticket");
}

TicketResolution resolve_trade_ticket(const Json& payload, const TicketMapping& mapping,
                                      const PendingOpens& pending, const NotCopiedFn& not_copied,
                                      const TaggedCopySearch& search) {
    std::vector<std::string> keys = named_ticket_keys(payload);
    for (std::string& key : keys) {
        // Opens in progress go before stored pairs, so a key that has both resolves to the open
        // under way and not to the older ticket.
        if (auto slot = pending.find(key)) return found_pending(std::move(slot), key);
        if (auto ticket = mapping.find(key)) {
            TicketResolution r = found_ticket(*ticket);
            // A pair holding 0 still ends the search here, as missing and without a master key;
            // later keys and the tagged search are not tried.
            if (!r.missing()) r.master_key = key;
            return r;
        }
    }
    if (keys.empty()) return {};
    // A ticket 0 names nothing, as an empty one does.
    if (const std::optional<NumericKey> numeric = numeric_key(keys.front());
        numeric && numeric->text == "0") {
        return {};
    }
    TicketResolution r;
    r.master_key = keys.front();
    // Asked before the tagged search is set up, so a ticket already known as not copied returns
    // with its reason and needs no magic number.
    if (not_copied) {
        for (const std::string& key : keys) {
            if (std::optional<std::string> reason = not_copied(key)) {
                r.kind = TicketResolution::Kind::NotCopied;
                r.not_copied_reason = std::move(*reason);
                return r;
            }
        }
    }
    // Without both functions nobody can tell whether a copy exists, so this throws instead of
    // reporting the ticket as missing.
    if (!search.read_magic || !search.find) {
        throw RuntimeError("master ticket " + r.master_key +
                           " has no pair and its copy cannot be looked for");
    }
    r.kind = TicketResolution::Kind::Tagged;
    // The magic is read only here, so a bad magic entry fails only the events that need it.
    r.magic = search.read_magic();
    r.tag_keys = std::move(keys);
    // Only stored: take() calls it later with the keys and the magic number saved above.
    r.find_tagged = search.find;
    return r;
}

MappingLoad load_mapping(const fs::path& path, const logging::LoggerPtr& logger) {
    std::error_code ec;
    // A file that does not exist gives an empty mapping with no damage recorded.
    if (!fs::exists(path, ec)) return {};
    MappingLoad load;
    try {
        const std::string text = files::read_file(path);
        const Json top = json::parse(text);
        if (!top.is_object()) return load;
        std::vector<std::string> repeated;
        try {
            repeated = repeated_top_level_keys(text);
        } catch (...) {
            // Only the warnings are lost: the file itself was read.
        }
        for (const std::string& key : repeated) {
            if (logger) {
                logger->warning("mapping_duplicate_key key=" + key +
                                ": the last of its values is kept");
            }
        }
        for (const auto& [key, value] : top.items()) {
            if (const std::optional<SlaveTicket> ticket = stored_ticket(value)) {
                load.mapping.store(key, *ticket);
            } else if (out_of_ticket_range(value) && logger) {
                logger->warning("mapping_ticket_out_of_range key=" + key +
                                " value=" + json::text_form(value) +
                                ": no local ticket can be that, the pair is left out");
            }
        }
        return load;
    } catch (const std::exception& e) {
        if (logger) logger->exception("mapping_load_failed");
        // Drops the pairs read before the failure, so a partial mapping is not used as if it were
        // whole. The reset has to come before damaged is set, or it would erase that too.
        load = MappingLoad{};
        load.damaged = keep_damaged_mapping(path, e.what(), logger);
    } catch (...) {
        if (logger) logger->exception("mapping_load_failed");
        load = MappingLoad{};
        load.damaged = keep_damaged_mapping(path, "unknown failure", logger);
    }
    return load;
}

TicketMapping load_mapping_only(const fs::path& path, const logging::LoggerPtr& logger) {
    return load_mapping(path, logger).mapping;
}

fs::path damaged_mapping_path(const fs::path& path, std::time_t now) {
    // The stamp contains no colons, which Windows file names cannot hold. It counts whole seconds,
    // so two names made within one second need the numbering below.
    const std::string stamp = utils::utc_text(now, "%Y%m%dT%H%M%SZ");
    const fs::path first = fs::path(path).concat(".damaged-" + stamp);
    fs::path candidate = first;
    std::error_code ec;
    for (int n = 2; fs::exists(candidate, ec) || ec; ++n) {
        // Built from the first name and not from the previous candidate, so the endings run "-2",
        // "-3" and do not pile up as "-2-3".
        candidate = fs::path(first).concat("-" + std::to_string(n));
    }
    return candidate;
}

UserNotice damaged_mapping_notice(const DamagedMapping& damaged) {
    // kept_as is filled only when the move or the copy worked, so it decides which text is true.
    // The file names and reasons travel as separate arguments, which leaves the marked text
    // constant for the translation lookup.
    if (!damaged.kept_as.empty()) {
        return {QT_TRANSLATE_NOOP("Notice", "Mapping"),
                {QT_TRANSLATE_NOOP(
                     "Notice",
                     "mapping.json could not be read (%1).\n\nIt was kept as %2 in %3, and the "
                     "mapping starts empty.\n\nPress Connect MT5: the copies whose comment names "
                     "their master ticket are paired again. Copies it cannot pair are listed in "
                     "the log and left alone."),
                 {damaged.reason, damaged.kept_as.filename().string(),
                  damaged.kept_as.parent_path().string()}}};
    }
    return {QT_TRANSLATE_NOOP("Notice", "Mapping"),
            {QT_TRANSLATE_NOOP(
                 "Notice",
                 "mapping.json could not be read (%1).\n\nIt could not be kept aside (%2) and "
                 "will be replaced at the next save; the mapping starts empty.\n\nPress Connect "
                 "MT5: the copies whose comment names their master ticket are paired again. "
                 "Copies it cannot pair are listed in the log and left alone."),
             {damaged.reason, damaged.keep_failure}}};
}

std::string mapping_file_text(const TicketMapping& mapping) {
    // Written pair by pair: the same bytes as dumping to_json() (the platform's line breaks, as
    // every file the application writes), whose ordered object would look every key up again on
    // insertion and make a save of thousands of pairs quadratic.
    if (mapping.empty()) return "{}";
    const std::string_view line_break = json::FILE_LINE_BREAK;
    std::string out = "{";
    // A size estimate that avoids repeated growth; longer keys or tickets only make the string
    // grow further.
    out.reserve(mapping.size() * 26 + 4);
    bool first = true;
    for (const auto& [key, ticket] : mapping.entries()) {
        if (!first) out += ',';
        first = false;
        out += line_break;
        out += "  ";
        // Keys are arbitrary text taken from payloads, so the JSON writer adds the quotes and
        // escapes. A ticket is a plain integer and can be appended directly.
        out += json::dump_file(Json(key));
        out += ": ";
        out += std::to_string(ticket);
    }
    out += line_break;
    out += '}';
    return out;
}

bool save_mapping(const TicketMapping& mapping, const fs::path& path,
                  const logging::LoggerPtr& logger) {
    try {
        // Flushed to disk before the rename: a pair lost to a power cut is a copy that no exit
        // finds.
        files::write_file_atomic(path, mapping_file_text(mapping));
        return true;
    } catch (...) {
        // A failed save is logged and reported as false, not thrown, so the caller must check the
        // result to learn that the latest pairs may exist only in memory.
        if (logger) logger->exception("mapping_save_failed");
        return false;
    }
}

}  // namespace copier::engine

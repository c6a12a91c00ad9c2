/*
 * Remembers which account the ticket mapping belongs to and where its current generation began, in
 * a small JSON file beside the mapping. The constructor loads it, on_connect compares it with the
 * account the terminal reports, and on_reset starts a new generation. A mismatch or an unreadable
 * file blocks copying while the mapping holds pairs; an empty mapping simply moves to the
 * connected account. on_reset relies on what the last on_connect stored in highest_seen_ and the
 * blocked_ fields, so that call comes first when those are to count.
 */
#include "engine/mapping_meta.h"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <utility>

#include "core/atomic_file.h"
#include "core/errors.h"

namespace copier::engine {

namespace fs = std::filesystem;

namespace {

// Absent and null both mean "not set", while a value of another type throws, so that load treats
// the file as damaged instead of losing a field unnoticed.
std::optional<std::string> optional_text(const Json& record, const char* key) {
    const Json* v = json::member(record, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw ValueError(std::string(key) + " is not a text");
    return v->get<std::string>();
}

std::optional<SlaveTicket> optional_ticket(const Json& record, const char* key) {
    const Json* v = json::member(record, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // Covers a non-negative value held as a signed integer, as JSON built in code can hold it. A
    // negative number, a fraction or a text falls through to the throw.
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
        return static_cast<SlaveTicket>(v->get<std::int64_t>());
    }
    throw ValueError(std::string(key) + " is not a ticket");
}

// Gives 0 for an empty mapping, which leaves the std::max in on_reset unaffected.
SlaveTicket highest_ticket(const TicketMapping& mapping) {
    SlaveTicket highest = 0;
    for (const auto& entry : mapping.entries()) highest = std::max(highest, entry.second);
    return highest;
}

std::string ticket_text(const std::optional<SlaveTicket>& ticket) {
    return ticket ? std::to_string(*ticket) : std::string("None");
}

}  // namespace

fs::path mapping_meta_path(const fs::path& mapping_path) {
    return mapping_path.parent_path() / "mapping.meta.json";
}

// A record without a login names no account, but a missing server is accepted as "". Both fields
// take part in the comparison, so the same login on another server is a different account.
std::optional<MappingAccount> account_of(const Json& account_record) {
    const Json* login = json::member(account_record, "login");
    if (json::is_empty(login)) return std::nullopt;
    const Json* server = json::member(account_record, "server");
    return MappingAccount{json::text_form(*login), server ? json::text_form(*server) : ""};
}

std::string account_text(const MappingAccount& account) {
    return account.login + " on " + account.server;
}

std::string mapping_meta_text(const MappingMeta& meta) {
    Json record = Json::object();
    // The login is written from meta.login, which keeps its JSON type: a number stays a number in
    // the file, whereas account->login holds just its text form.
    record["login"] = meta.account ? meta.login : Json(nullptr);
    record["server"] = meta.account ? Json(meta.account->server) : Json(nullptr);
    record["reset_at"] = meta.reset_at ? Json(*meta.reset_at) : Json(nullptr);
    record["reset_ticket"] = meta.reset_ticket ? Json(*meta.reset_ticket) : Json(nullptr);
    return json::dump_file(record);
}

MappingMeta mapping_meta_from_json(const Json& record) {
    if (!record.is_object()) throw ValueError("mapping meta is not an object");
    MappingMeta meta;
    const Json* login = json::member(record, "login");
    if (!json::is_empty(login)) {
        if (!login->is_number_integer() && !login->is_string()) {
            throw ValueError("login is neither a number nor a text");
        }
        meta.login = *login;
        // The server is read only together with a login, since without one there is no account to
        // attach it to.
        meta.account =
            MappingAccount{json::text_form(*login), optional_text(record, "server").value_or("")};
    }
    meta.reset_at = optional_text(record, "reset_at");
    meta.reset_ticket = optional_ticket(record, "reset_ticket");
    return meta;
}

MappingGeneration::MappingGeneration(fs::path path, logging::LoggerPtr logger)
    : path_(std::move(path)), logger_(std::move(logger)) {
    load(true);
}

// Starts from empty metadata, so a failed parse leaves nothing half filled. A missing file returns
// false with damaged_ unset, which is the normal first run; false with damaged_ set means the file
// exists but could not be used.
bool MappingGeneration::load(bool report_damage) {
    meta_ = MappingMeta{};
    damaged_.reset();
    std::error_code ec;
    if (!fs::exists(path_, ec)) return false;
    try {
        meta_ = mapping_meta_from_json(json::parse(files::read_file(path_)));
        return true;
    } catch (const std::exception& e) {
        damaged_ = e.what();
        if (report_damage && logger_) logger_->exception("mapping_meta_load_failed");
    } catch (...) {
        damaged_ = "unknown failure";
        if (report_damage && logger_) logger_->exception("mapping_meta_load_failed");
    }
    return false;
}

void MappingGeneration::keep_damaged_aside() {
    if (!damaged_) return;
    // Cleared at once so that the file is set aside a single time; later saves then overwrite the
    // new, readable file directly.
    damaged_.reset();
    std::error_code ec;
    if (!fs::exists(path_, ec)) return;
    const fs::path kept = damaged_mapping_path(path_, std::time(nullptr));
    fs::rename(path_, kept, ec);
    if (ec) {
        std::error_code copy_ec;
        // When the rename fails, a copy serves as well. copy_options::none refuses to overwrite an
        // earlier kept file, and ec is cleared only on success, so the error reported below is the
        // rename's.
        if (fs::copy_file(path_, kept, fs::copy_options::none, copy_ec)) ec.clear();
    }
    if (!logger_) return;
    if (ec) {
        logger_->error("mapping_meta_damaged_not_kept: " + path_.string() +
                       " could not be moved to " + kept.string() + ": " + ec.message() +
                       "; it is replaced");
    } else {
        logger_->warning("mapping_meta_damaged_kept path=" + kept.string());
    }
}

// Needs damaged_ to be set, because its text goes into both the log line and the notice.
MappingGeneration::ConnectOutcome MappingGeneration::damaged_block(const TicketMapping& mapping) {
    const std::string pairs =
        std::to_string(mapping.size()) + (mapping.size() == 1 ? " pair" : " pairs");
    ConnectOutcome out;
    out.blocked = true;
    out.log_line = "mapping_meta_damaged: " + path_.filename().string() + " could not be read (" +
                   *damaged_ + "), so the account of the " + pairs +
                   " in mapping.json is not known; nothing is copied until the file is mended or "
                   "the mapping is reset";
    out.notice = {
        "MT5",
        {QT_TRANSLATE_NOOP(
             "Notice",
             "mapping.meta.json could not be read (%1), so it is not known which account the "
             "pairs in the ticket mapping belong to.\n\nNothing will be copied. Mend the file "
             "(%2) and press Connect MT5 again, or press Reset mapping to start a new mapping "
             "for the account the terminal is logged in to; the damaged file is then kept "
             "beside it."),
         {*damaged_, path_.string()}}};
    return out;
}

void MappingGeneration::save() {
    // Has to run before the write, which replaces the file at path_ and would destroy the damaged
    // content.
    keep_damaged_aside();
    try {
        files::write_file_atomic(path_, mapping_meta_text(meta_));
    } catch (...) {
        // A failed write is logged and not passed on; the metadata in memory stays in force for
        // this run.
        if (logger_) logger_->exception("mapping_meta_save_failed");
    }
}

MappingGeneration::ConnectOutcome MappingGeneration::on_connect(
    const Json& account, const std::vector<TerminalPosition>* positions,
    const TicketMapping& mapping, const std::string& now_utc) {
    // Unset means the terminal's positions are not known, while 0 means they are known and none is
    // open. The difference decides below whether a reset can take its ticket mark now.
    highest_seen_.reset();
    if (positions) {
        highest_seen_ = 0;
        for (const TerminalPosition& p : *positions)
            highest_seen_ = std::max(*highest_seen_, p.ticket);
    }
    blocked_ = false;
    blocked_by_.reset();
    const std::optional<MappingAccount> connected = account_of(account);
    // Reads the file again, so one mended by hand lifts the block at the next connect without a
    // restart. Damage was already reported by the constructor, hence no second report.
    if (damaged_ && load(false) && logger_)
        logger_->info("mapping_meta_mended path=" + path_.string());
    if (damaged_) {
        if (!mapping.empty()) {
            blocked_ = true;
            blocked_by_ = connected;
            // Kept for on_reset, which hands the mapping to this account if the user chooses to
            // start over.
            blocked_login_ = connected ? *json::member(account, "login") : Json(nullptr);
            return damaged_block(mapping);
        }
        // An empty mapping holds nothing the file could have told about: it starts afresh, the
        // damaged file moved aside by the save below.
    }
    if (!connected) {
        if (logger_) {
            logger_->warning(
                "mapping_account_unknown: the account record names no login; the "
                "mapping's account is not checked");
        }
        return {false, {}, {}, meta_.reset_ticket};
    }

    // With no account on record, the connected one claims the mapping, including pairs it may
    // already hold.
    if (!meta_.account) {
        meta_.account = connected;
        meta_.login = *json::member(account, "login");
        save();
        if (logger_) logger_->info("mapping_account " + account_text(*connected));
    } else if (*meta_.account != *connected) {
        if (!mapping.empty()) {
            // meta_ is left untouched here, so connecting the recorded account again passes the
            // check and copying can go on.
            blocked_ = true;
            blocked_by_ = connected;
            blocked_login_ = *json::member(account, "login");
            const std::string pairs =
                std::to_string(mapping.size()) + (mapping.size() == 1 ? " pair" : " pairs");
            ConnectOutcome out;
            out.blocked = true;
            out.log_line = "mapping_account_mismatch: mapping.json holds " + pairs +
                           " of account " + account_text(*meta_.account) +
                           ", the terminal is logged in to account " + account_text(*connected) +
                           "; nothing is copied until that account is connected or the mapping "
                           "is reset";
            // One template per count form: the window translates the whole sentence.
            const char* const one_pair = QT_TRANSLATE_NOOP(
                "Notice",
                "The ticket mapping holds 1 pair of account %2, but the terminal is logged in "
                "to account %3.\n\nNothing will be copied. Log the terminal in to account %4 "
                "and press Connect MT5 again, or press Reset mapping to start a new mapping for "
                "account %5.");
            const char* const many_pairs = QT_TRANSLATE_NOOP(
                "Notice",
                "The ticket mapping holds %1 pairs of account %2, but the terminal is logged in "
                "to account %3.\n\nNothing will be copied. Log the terminal in to account %4 "
                "and press Connect MT5 again, or press Reset mapping to start a new mapping for "
                "account %5.");
            // Both templates get the same five arguments. The singular one has no %1, but the
            // count is still passed so that %2 to %5 mean the same in each.
            out.notice = {"MT5",
                          {mapping.size() == 1 ? one_pair : many_pairs,
                           {std::to_string(mapping.size()), account_text(*meta_.account),
                            account_text(*connected), meta_.account->login, connected->login}}};
            return out;
        }
        // An empty mapping starts over on this account: positions open now are no pairs' copies.
        meta_.account = connected;
        meta_.login = *json::member(account, "login");
        meta_.reset_at = now_utc;
        // With positions 101 and 250 open the mark becomes 250. If the positions are not known it
        // stays unset and is filled in by a later connect.
        meta_.reset_ticket = highest_seen_;
        save();
        if (logger_) {
            logger_->warning("mapping_account_changed " + account_text(*connected) +
                             ": the empty mapping now belongs to it; positions opened before "
                             "are not paired");
        }
    }

    // A reset made while the terminal's tickets were not known takes the highest one now:
    // nothing was copied in between, since copying needs Connect MT5.
    if (meta_.reset_at && !meta_.reset_ticket && highest_seen_) {
        meta_.reset_ticket = highest_seen_;
        save();
    }
    return {false, {}, {}, meta_.reset_ticket};
}

// Expects the mapping as it was before its pairs are cleared, since the ticket mark is partly
// derived from them. Returns true when the reset also lifted a block.
bool MappingGeneration::on_reset(const TicketMapping& mapping, const std::string& now_utc) {
    meta_.reset_at = now_utc;
    bool reopened = false;
    if (blocked_) {
        // The pairs were another account's, or an unknown one's: their tickets say nothing
        // about this one.
        blocked_ = false;
        // May be unset when the file was damaged and the terminal named no login; the next connect
        // that does name one then claims the mapping.
        meta_.account = std::exchange(blocked_by_, std::nullopt);
        meta_.login = blocked_login_;
        meta_.reset_ticket = highest_seen_;
        reopened = true;
    } else if (highest_seen_) {
        // Copies made since that Connect MT5 are in the mapping, each above the tickets seen.
        meta_.reset_ticket = std::max(*highest_seen_, highest_ticket(mapping));
    } else {
        meta_.reset_ticket.reset();  // taken at the next Connect MT5
    }
    save();
    if (logger_) {
        logger_->info("mapping_generation reset_at=" + now_utc +
                      " reset_ticket=" + ticket_text(meta_.reset_ticket) +
                      (meta_.account ? " account=" + account_text(*meta_.account) : ""));
    }
    return reopened;
}

}  // namespace copier::engine

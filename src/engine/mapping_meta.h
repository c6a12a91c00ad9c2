#pragma once
// Whose pairs the ticket mapping holds, and since when. mapping.json keeps its own form, so this
// is kept beside it, in mapping.meta.json:
//
//   {
//     "login": 5012345,                     the account the pairs' local tickets belong to
//     "server": "Broker-Demo",
//     "reset_at": "2026-12-16T05:01:02Z",   the last Reset mapping (null: never), or the moment
//                                            an emptied mapping passed to another account
//     "reset_ticket": 100042                 the highest ticket on the terminal then (null: not
//                                            known yet, taken at the next Connect MT5)
//   }
//
// Connect MT5 checks the connected account against it: a mapping that holds pairs of another
// account blocks copying (those tickets would name that account's positions) until the right
// account is connected or the mapping is reset. Recovery adopts only positions whose ticket is
// above reset_ticket: the terminal numbers orders upwards, so those are the copies made since
// the reset, while copies made before it (for a master that reused a ticket since) are left
// alone. Position times are not used for this: they are the trade server's clock, often hours
// off the machine's.
//
// A missing file (a mapping from before it existed) is written at the next successful Connect
// MT5, taking the connected account. A file that cannot be read names no account either, but
// it is no old mapping's: beside pairs it blocks copying like another account's pairs, until it
// is mended or the mapping is reset; beside an empty mapping the mapping starts afresh as with a
// missing file. It is never written over: a new file takes its place only after it was moved
// aside as "mapping.meta.json.damaged-<UTC time>". Everything here runs where the mapping lives.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/mapping_recovery.h"
#include "engine/ticket_mapping.h"
#include "core/json.h"
#include "core/logger.h"

namespace copier::engine {

struct MappingAccount {
    std::string login;  // the account record's login in its text form
    std::string server;

    bool operator==(const MappingAccount&) const = default;
};

struct MappingMeta {
    std::optional<MappingAccount> account;
    Json login;  // the login as the account record gave it
    std::optional<std::string> reset_at;
    std::optional<SlaveTicket> reset_ticket;
};

// mapping.meta.json beside mapping.json.
std::filesystem::path mapping_meta_path(const std::filesystem::path& mapping_path);

// The account an account record names; nullopt without a login.
std::optional<MappingAccount> account_of(const Json& account_record);
// "5012345 on Broker-Demo"
std::string account_text(const MappingAccount& account);

// The file's bytes (two-space indentation, like the other data files).
std::string mapping_meta_text(const MappingMeta& meta);
// Throws ValueError for a record that does not fit.
MappingMeta mapping_meta_from_json(const Json& record);

class MappingGeneration {
  public:
    // Reads the file; a missing one gives an empty record, a damaged one logs
    // "mapping_meta_load_failed", gives an empty record and stays where it is.
    MappingGeneration(std::filesystem::path path, logging::LoggerPtr logger);

    const MappingMeta& meta() const { return meta_; }
    // Copying is held back: the mapping holds pairs of another account than the connected one,
    // or of an account the damaged file no longer names.
    bool blocked() const { return blocked_; }

    struct ConnectOutcome {
        bool blocked = false;
        // when blocked: "mapping_account_mismatch: ..." or "mapping_meta_damaged: ..."
        std::string log_line;
        UserNotice notice;  // when blocked
        // Recovery adopts only positions with a higher ticket; nullopt: any.
        std::optional<SlaveTicket> adopt_above;
    };

    // After a successful Connect MT5, with the account record, every open position (nullptr
    // when they could not be read) and the mapping as it stands. A damaged file is read again
    // first: the trader may have mended it.
    ConnectOutcome on_connect(const Json& account, const std::vector<TerminalPosition>* positions,
                              const TicketMapping& mapping, const std::string& now_utc);

    // Reset mapping, called with the mapping before it is emptied. Answers true when the reset
    // ends a block: the mapping now belongs to the connected account, and copying may go on.
    bool on_reset(const TicketMapping& mapping, const std::string& now_utc);

  private:
    // Reads the file into meta_; true when it was there and could be read. A damaged one is
    // reported only when `report_damage`.
    bool load(bool report_damage);
    // Writes meta_, after moving a damaged file aside.
    void save();
    void keep_damaged_aside();
    ConnectOutcome damaged_block(const TicketMapping& mapping);

    std::filesystem::path path_;
    logging::LoggerPtr logger_;
    MappingMeta meta_;
    // Why the file on disk cannot be read, while it is there.
    std::optional<std::string> damaged_;
    bool blocked_ = false;
    // While blocked: the connected account (when its record names one), which a reset makes
    // the mapping's.
    Json blocked_login_;
    std::optional<MappingAccount> blocked_by_;
    // The highest ticket of the terminal's positions at the last Connect MT5 of this run.
    std::optional<SlaveTicket> highest_seen_;
};

}  // namespace copier::engine

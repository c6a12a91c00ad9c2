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
// MT5, taking the connected account. Everything here runs where the mapping lives.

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
    // "mapping_meta_load_failed" and counts as missing.
    MappingGeneration(std::filesystem::path path, logging::LoggerPtr logger);

    const MappingMeta& meta() const { return meta_; }
    // Copying is held back: the mapping holds pairs of another account than the connected one.
    bool blocked() const { return blocked_by_.has_value(); }

    struct ConnectOutcome {
        bool blocked = false;
        std::string log_line;  // when blocked: "mapping_account_mismatch: ..."
        UserNotice notice;     // when blocked
        // Recovery adopts only positions with a higher ticket; nullopt: any.
        std::optional<SlaveTicket> adopt_above;
    };

    // After a successful Connect MT5, with the account record, every open position (nullptr
    // when they could not be read) and the mapping as it stands.
    ConnectOutcome on_connect(const Json& account, const std::vector<TerminalPosition>* positions,
                              const TicketMapping& mapping, const std::string& now_utc);

    // Reset mapping, called with the mapping before it is emptied. Answers true when the reset
    // ends a block: the mapping now belongs to the connected account, and copying may go on.
    bool on_reset(const TicketMapping& mapping, const std::string& now_utc);

  private:
    void save();

    std::filesystem::path path_;
    logging::LoggerPtr logger_;
    MappingMeta meta_;
    Json blocked_login_;
    std::optional<MappingAccount> blocked_by_;
    // The highest ticket of the terminal's positions at the last Connect MT5 of this run.
    std::optional<SlaveTicket> highest_seen_;
};

}  // namespace copier::engine

#pragma once
// The ticket mapping: which local (slave) ticket each master ticket opened, kept in insertion
// order and persisted in mapping.json; the resolution of the ticket named by a CLOSE, MODIFY,
// BE or PARTIAL_CLOSE; and the registry of OPENs whose pair is not stored yet.
//
// The mapping and the registry live on the engine thread (Trades). Only a PendingOpenSlot
// crosses to the terminal worker.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/logger.h"
#include "engine/user_text.h"

namespace copier::engine {

using json::Json;
using SlaveTicket = std::uint64_t;

// The key a master ticket value is kept under: a text unchanged, anything else its text form
// (512 gives "512", 512.0 gives "512.0").
std::string ticket_key(const Json& value);

// Master ticket key -> slave ticket, in insertion order.
class TicketMapping {
  public:
    using Entry = std::pair<std::string, SlaveTicket>;

    // A key stored again keeps its place and takes the new ticket.
    void store(const std::string& key, SlaveTicket ticket);
    std::optional<SlaveTicket> find(std::string_view key) const;
    void clear();

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }

    // The JSON object written to mapping.json.
    Json to_json() const;

  private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

// The ticket key a trade event's payload names (the first non-empty of `ticket`,
// `position_ticket`, `master_ticket`, `id`), then the decimal text of that key read as a number
// cut toward zero when it differs ("512.0" and " 512 " also find the pair stored under "512").
// Empty when the payload names none.
std::vector<std::string> named_ticket_keys(const Json& payload);

// The local ticket the mapping pairs with the payload's ticket, by its keys in that order.
std::optional<SlaveTicket> mapped_ticket(const Json& payload, const TicketMapping& mapping);

// The result of one OPEN job, shared between the job that fills it (on the terminal worker) and
// the jobs of later events for the same master ticket, which read it when they run. The worker
// runs jobs in submission order, so a reader finds the OPEN's result already there.
class PendingOpenSlot {
  public:
    void fulfil(SlaveTicket ticket);
    void fail();
    // The local ticket the OPEN gave; nullopt when it failed, gave 0, or has not run.
    std::optional<SlaveTicket> ticket() const;

  private:
    mutable std::mutex mutex_;
    bool filled_ = false;
    SlaveTicket ticket_ = 0;
};

// OPENs submitted but not yet through their completion step, by master ticket key. Engine thread.
class PendingOpens {
  public:
    // Registers the OPEN about to be submitted; a later OPEN with the same key takes over. No
    // slot (nullptr) for an empty key: such an OPEN stores nothing either.
    std::shared_ptr<PendingOpenSlot> begin(const std::string& key);
    // The OPEN's completion step, after storing its pair: forgets the entry if it is still this
    // OPEN's.
    void finish(const std::string& key, const std::shared_ptr<PendingOpenSlot>& slot);
    std::shared_ptr<PendingOpenSlot> find(std::string_view key) const;
    std::size_t size() const { return slots_.size(); }

  private:
    std::unordered_map<std::string, std::shared_ptr<PendingOpenSlot>> slots_;
};

// The copy of a master ticket that no pair holds: the open position carrying `magic` whose
// order comment names one of `keys` (copy_comment). Nothing when there is none. Runs inside a
// job, on the terminal worker.
using TaggedCopyFn = std::function<std::optional<SlaveTicket>(const std::vector<std::string>& keys,
                                                              std::int64_t magic)>;

// How a master ticket that no pair holds is looked for: the configured magic, read when the frame
// is handled (only for such tickets), and the search on the terminal.
struct TaggedCopySearch {
    std::function<std::int64_t()> read_magic;
    TaggedCopyFn find;
};

// What a CLOSE, MODIFY, BE or PARTIAL_CLOSE acts on, decided when the frame is handled.
struct TicketResolution {
    enum class Kind {
        Missing,    // no ticket: "{event} failed: missing ticket", no job
        Ticket,     // a local ticket, known now
        Pending,    // the ticket of a pending OPEN, read from its slot when the job runs
        Tagged,     // no pair: the copy whose comment names the master ticket, found in the job
        NotCopied,  // the master ticket's OPEN was not copied: nothing to act on
    };
    Kind kind = Kind::Missing;
    SlaveTicket ticket = 0;                 // Kind::Ticket
    std::shared_ptr<PendingOpenSlot> slot;  // Kind::Pending
    std::string master_key;                 // the key the pair, the OPEN or the event names
    std::vector<std::string> tag_keys;      // Kind::Tagged: the keys a comment may name
    std::int64_t magic = 0;                 // Kind::Tagged: the magic the copy carries
    TaggedCopyFn find_tagged;               // Kind::Tagged
    std::string not_copied_reason;          // Kind::NotCopied: why the OPEN was not copied

    bool missing() const { return kind == Kind::Missing; }
    // "907", "pending master_ticket=512" for a pending OPEN, "tagged master_ticket=512" for a
    // copy looked for by its comment: the {ticket} of request lines.
    std::string text() const;
    // Inside the job: the local ticket. Throws RuntimeError "missing ticket" when a pending OPEN
    // failed or gave 0, and no_copy_text() when no position is tagged with the master ticket.
    SlaveTicket take() const;
};

// "master ticket 512 has no copy here: no pair holds it, and no open position with magic 777001
// names it in its comment"
std::string no_copy_text(const std::string& master_key, std::int64_t magic);

// Ticket resolution with the pending OPENs taken into account. Each of the named keys in turn
// (named_ticket_keys): a pending OPEN's slot wins over the mapping, which may still hold an older
// OPEN's ticket for that key; then the mapping (a pair with ticket 0 counts as missing). A key no
// pair holds is never taken as a local ticket number (the master's and this terminal's numbers
// overlap): when `not_copied` knows why its OPEN was not copied, the event acts on nothing;
// otherwise the job looks for the copy tagged with it, with the magic `search` reads now.
using NotCopiedFn = std::function<std::optional<std::string>(const std::string& key)>;
TicketResolution resolve_trade_ticket(const Json& payload, const TicketMapping& mapping,
                                      const PendingOpens& pending, const NotCopiedFn& not_copied,
                                      const TaggedCopySearch& search);

// A message for the trader: a dialog in the window, a notice elsewhere. The text travels as
// its English template and values, so that the window can show it in its own language.
struct UserNotice {
    std::string title;
    UserText text;
};

// A mapping.json that could not be read, moved aside so that the next save cannot replace it.
struct DamagedMapping {
    std::string reason;             // why it could not be read
    std::filesystem::path kept_as;  // empty when it could not be kept
    std::string keep_failure;       // why it could not be kept
};

struct MappingLoad {
    TicketMapping mapping;
    std::optional<DamagedMapping> damaged;
};

// Reads mapping.json. Missing file or a top value that is not an object: empty, nothing logged.
// Values: integers as they are, numbers with a fraction cut toward zero, texts holding a decimal
// integer; a number (or a text holding an integer) that no local ticket can be, negative or
// beyond 64 bits, is left out with the warning "mapping_ticket_out_of_range key=..."; any other
// member is skipped silently. A key written twice keeps its last value and logs the warning
// "mapping_duplicate_key key=...". A file that cannot be read or parsed logs
// "mapping_load_failed" with its trace, is moved aside as "mapping.json.damaged-<UTC time>"
// (damaged_mapping_path) and gives an empty mapping; `damaged` then says what happened.
MappingLoad load_mapping(const std::filesystem::path& path, const logging::LoggerPtr& logger);
// load_mapping's mapping alone.
TicketMapping load_mapping_only(const std::filesystem::path& path,
                                const logging::LoggerPtr& logger);

// "<path>.damaged-20261216T050102Z" for `now`; an existing file is never replaced: the name
// then takes "-2", "-3", ... at its end.
std::filesystem::path damaged_mapping_path(const std::filesystem::path& path, std::time_t now);

// What the trader is told about a damaged mapping.json.
UserNotice damaged_mapping_notice(const DamagedMapping& damaged);

// The bytes of mapping.json for this mapping: json::dump_file of its object (two-space
// indentation, the platform's line breaks, no final line break).
std::string mapping_file_text(const TicketMapping& mapping);

// Writes the mapping to a temporary file of its own beside `path` (files::unique_temporary_path),
// forces it to stable storage, renames it over `path` and syncs the folder, so that a crash
// leaves either the old or the new file. On failure logs
// "mapping_save_failed" with its trace, leaves the old file in place and answers false.
bool save_mapping(const TicketMapping& mapping, const std::filesystem::path& path,
                  const logging::LoggerPtr& logger);

}  // namespace copier::engine

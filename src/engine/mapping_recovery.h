#pragma once
// Finding a copy's master ticket again from the terminal. Every copy carries its master ticket
// key in the opening order's comment ("MT5_COPIER_SLAVE #512"). After Connect MT5 the terminal's
// open positions are read, and each copy whose pair the mapping lacks (the application died
// between the order and the save, or mapping.json was lost) is stored again. A position whose
// comment does not name its key exactly, as when a broker cut or replaced it, is reported and
// left alone: acting on a guessed pairing would close or modify the wrong trade.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ticket_mapping.h"

namespace copier::engine {

inline constexpr std::string_view COPY_COMMENT = "MT5_COPIER_SLAVE";
// The terminal keeps at most this many characters of an order comment.
inline constexpr std::size_t TERMINAL_COMMENT_MAX = 31;

// The opening order's comment: "MT5_COPIER_SLAVE #{key}" when the key is made only of ASCII
// letters, digits, '.', '-' and '_' and the whole comment fits the terminal's field, else
// "MT5_COPIER_SLAVE".
std::string copy_comment(std::string_view key);

// The key a comment names, when the comment is one copy_comment makes with a key.
std::optional<std::string> key_in_copy_comment(std::string_view comment);

// What recovery needs of an open position.
struct TerminalPosition {
    SlaveTicket ticket = 0;
    std::int64_t magic = 0;
    std::string comment;
};

struct MappingRecovery {
    // Pairs to store, in the order of the positions given.
    std::vector<TicketMapping::Entry> recovered;
    // Positions with the configured magic that are in no pair and could not be recovered.
    std::vector<SlaveTicket> unmapped;
};

// Of the positions with `magic` whose ticket no pair holds: those whose comment names a key
// that neither the mapping nor a pending OPEN has, and that no other such position names too,
// and whose ticket is above `adopt_above` (when given: the copies made since the last Reset
// mapping, MappingGeneration), are recovered; every other one is unmapped.
MappingRecovery plan_mapping_recovery(const std::vector<TerminalPosition>& positions,
                                      std::int64_t magic, const TicketMapping& mapping,
                                      const PendingOpens& pending,
                                      std::optional<SlaveTicket> adopt_above);

// "mapping_recovered ticket={key} slave={ticket}"
std::string mapping_recovered_line(const TicketMapping::Entry& pair);
// "unmapped_positions count={n} tickets={t1},{t2},..."
std::string unmapped_positions_line(const std::vector<SlaveTicket>& tickets);

}  // namespace copier::engine

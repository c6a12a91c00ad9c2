#include "engine/mapping_recovery.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "engine/settings.h"

namespace copier::engine {

namespace {

constexpr std::string_view TAG_SEPARATOR = " #";

bool is_tag_key(std::string_view key) {
    if (key.empty()) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

constexpr std::size_t TAG_PREFIX_SIZE = COPY_COMMENT.size() + TAG_SEPARATOR.size();

}  // namespace

std::string copy_comment(std::string_view key) {
    if (!is_tag_key(key) || TAG_PREFIX_SIZE + key.size() > TERMINAL_COMMENT_MAX) {
        return std::string(COPY_COMMENT);
    }
    std::string comment(COPY_COMMENT);
    comment += TAG_SEPARATOR;
    comment += key;
    return comment;
}

std::optional<std::string> key_in_copy_comment(std::string_view comment) {
    if (comment.size() > TERMINAL_COMMENT_MAX ||
        comment.substr(0, COPY_COMMENT.size()) != COPY_COMMENT ||
        comment.substr(COPY_COMMENT.size(), TAG_SEPARATOR.size()) != TAG_SEPARATOR) {
        return std::nullopt;
    }
    const std::string_view key = comment.substr(TAG_PREFIX_SIZE);
    if (!is_tag_key(key)) return std::nullopt;
    return std::string(key);
}

MappingRecovery plan_mapping_recovery(const std::vector<TerminalPosition>& positions,
                                      std::int64_t magic, const TicketMapping& mapping,
                                      const PendingOpens& pending,
                                      std::optional<SlaveTicket> adopt_above) {
    require_copy_magic(magic);
    std::unordered_set<SlaveTicket> paired;
    for (const auto& entry : mapping.entries()) paired.insert(entry.second);

    struct Orphan {
        SlaveTicket ticket;
        std::optional<std::string> key;
    };
    std::vector<Orphan> orphans;
    std::map<std::string, int> claims;  // key -> how many orphans name it
    for (const TerminalPosition& p : positions) {
        if (p.magic != magic || paired.count(p.ticket) != 0) continue;
        orphans.push_back({p.ticket, key_in_copy_comment(p.comment)});
        if (orphans.back().key) ++claims[*orphans.back().key];
    }

    MappingRecovery plan;
    for (const Orphan& o : orphans) {
        // A key named twice cannot tell which position is its copy, and a key the mapping or a
        // pending OPEN already holds belongs to another position: neither is guessed.
        // A copy from before the last reset belongs to an earlier master that may have used
        // the same ticket: it is no copy of the pairs this mapping holds.
        const bool current = !adopt_above || o.ticket > *adopt_above;
        if (current && o.key && claims[*o.key] == 1 && !mapping.find(*o.key) &&
            !pending.find(*o.key)) {
            plan.recovered.emplace_back(*o.key, o.ticket);
        } else {
            plan.unmapped.push_back(o.ticket);
        }
    }
    return plan;
}

std::string mapping_recovered_line(const TicketMapping::Entry& pair) {
    return "mapping_recovered ticket=" + pair.first + " slave=" + std::to_string(pair.second);
}

std::string unmapped_positions_line(const std::vector<SlaveTicket>& tickets) {
    std::string line = "unmapped_positions count=" + std::to_string(tickets.size()) + " tickets=";
    for (std::size_t i = 0; i < tickets.size(); ++i) {
        if (i > 0) line += ',';
        line += std::to_string(tickets[i]);
    }
    return line;
}

}  // namespace copier::engine

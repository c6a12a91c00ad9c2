#include "engine/mapping_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace copier::engine {
namespace {

TEST(CopyComment, NamesTheKeyOnlyWhenItIsPlainAndFits) {
    const struct {
        std::string key;
        std::string comment;
    } cases[] = {
        {"512", "MT5_COPIER_SLAVE #512"},
        {"512.0", "MT5_COPIER_SLAVE #512.0"},
        {"A-1_b.C", "MT5_COPIER_SLAVE #A-1_b.C"},
        {"1234567890123", "MT5_COPIER_SLAVE #1234567890123"},  // 31 characters
        {"12345678901234", "MT5_COPIER_SLAVE"},                // 32 would not fit
        {"", "MT5_COPIER_SLAVE"},
        {"5 12", "MT5_COPIER_SLAVE"},
        {"#512", "MT5_COPIER_SLAVE"},
        {"J\xC3\xB6rg", "MT5_COPIER_SLAVE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(copy_comment(c.key), c.comment);
        if (c.comment.size() > COPY_COMMENT.size()) {
            EXPECT_EQ(key_in_copy_comment(c.comment), c.key);
        }
    }
}

// A broker may cut a comment short or put its own text in its place: only a whole tag counts.
TEST(CopyComment, ACommentThatIsNotAWholeTagNamesNoKey) {
    for (const std::string comment :
         {"MT5_COPIER_SLAVE", "MT5_COPIER_SLAVE #", "MT5_COPIER_SLA", "MT5_COPIER_SLAVE#512",
          "MT5_COPIER_SLAVE  #512", "mt5_copier_slave #512", "[sl 1.08500]", "",
          "MT5_COPIER_SLAVE #51 2", "MT5_COPIER_SLAVE #12345678901234"}) {
        EXPECT_EQ(key_in_copy_comment(comment), std::nullopt) << comment;
    }
}

TEST(MappingRecovery, RecoversOnlyKeysThatAreUnclaimedAndUnambiguous) {
    constexpr std::int64_t MAGIC = 777001;
    TicketMapping mapping;
    mapping.store("700", 1);
    PendingOpens pending;
    const auto slot = pending.begin("800");
    const std::vector<TerminalPosition> positions = {
        {1, MAGIC, "MT5_COPIER_SLAVE #700"},  // already paired
        {2, MAGIC, "MT5_COPIER_SLAVE #512"},  // recovered
        {3, MAGIC, "MT5_COPIER_SLAVE"},       // no key
        {4, 5, "MT5_COPIER_SLAVE #513"},      // another magic: not ours
        {5, MAGIC, "MT5_COPIER_SLAVE #A-1"},  // recovered
        {6, MAGIC, "MT5_COPIER_SLAVE #700"},  // its key is paired with another position
        {7, MAGIC, "MT5_COPIER_SLAVE #800"},  // its key's OPEN is pending
        {8, MAGIC, "MT5_COPIER_SLAVE #900"},  // two positions name 900
        {9, MAGIC, "MT5_COPIER_SLAVE #900"}, {10, MAGIC, "MT5_COPIER_SLA"},  // cut short
    };
    const MappingRecovery plan =
        plan_mapping_recovery(positions, MAGIC, mapping, pending, std::nullopt);
    EXPECT_EQ(plan.recovered, (std::vector<TicketMapping::Entry>{{"512", 2}, {"A-1", 5}}));
    EXPECT_EQ(plan.unmapped, (std::vector<SlaveTicket>{3, 6, 7, 8, 9, 10}));

    EXPECT_EQ(mapping_recovered_line(plan.recovered[0]), "mapping_recovered ticket=512 slave=2");
    EXPECT_EQ(unmapped_positions_line(plan.unmapped),
              "unmapped_positions count=6 tickets=3,6,7,8,9,10");
    pending.finish("800", slot);
}

// After a reset, only copies with a ticket above the one the terminal had then are adopted.
TEST(MappingRecovery, CopiesFromBeforeTheLastResetAreNotAdopted) {
    constexpr std::int64_t MAGIC = 777001;
    const std::vector<TerminalPosition> positions = {
        {100, MAGIC, "MT5_COPIER_SLAVE #512"},  // the old master's copy
        {200, MAGIC, "MT5_COPIER_SLAVE #513"},
        {201, MAGIC, "MT5_COPIER_SLAVE #514"},
    };
    const MappingRecovery plan =
        plan_mapping_recovery(positions, MAGIC, TicketMapping{}, PendingOpens{}, 200);
    EXPECT_EQ(plan.recovered, (std::vector<TicketMapping::Entry>{{"514", 201}}));
    EXPECT_EQ(plan.unmapped, (std::vector<SlaveTicket>{100, 200}));
}

}  // namespace
}  // namespace copier::engine

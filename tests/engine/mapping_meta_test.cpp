/*
 * Checks the small file beside mapping.json that records which terminal account the ticket pairs
 * belong to and where the last reset drew the line. MappingGeneration reads it when constructed;
 * on_connect then compares the recorded account with the connected one and lets copying go on,
 * takes the mapping over, or blocks. on_reset gives the mapping to the account of the last connect
 * and stores the highest ticket known, which later connects return as adopt_above, the limit for
 * pairing positions already open. Constructing another MappingGeneration on the same path plays
 * the part of a restart, so what must survive has to be in the file.
 */
#include "engine/mapping_meta.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace copier::engine {
namespace {

namespace fs = std::filesystem;
using testutil::with_file_line_breaks;

// Binary mode keeps the line breaks as stored, which the comparisons of whole files depend on. A
// file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The balance is there to be ignored: the login and the server make up the account. The login is a
// number here, while MappingAccount holds it as text.
const Json ACCOUNT_A{{"login", 5012345}, {"server", "Broker-Demo"}, {"balance", 100.0}};
const Json ACCOUNT_B{{"login", 777}, {"server", "Other-Live"}};

class MappingMetaTest : public ::testing::Test {
  protected:
    // Each call reads the file as it is at that moment and logs to the shared log, so records of
    // several generations add up within one test.
    MappingGeneration generation() { return MappingGeneration(path, log.logger()); }

    std::vector<std::string> lines() {
        std::vector<std::string> out;
        // Cuts each record after its first " | ", so what remains starts with the level and can be
        // compared as a whole.
        for (const auto& r : log.records()) out.push_back(r.msg.substr(r.msg.find(" | ") + 3));
        return out;
    }

    // The first value of an entry is the mapping's key, the second the slave ticket. The number of
    // pairs appears in the blocking messages, and the slave tickets count when a reset looks for
    // the highest one.
    static TicketMapping pairs(std::initializer_list<TicketMapping::Entry> entries) {
        TicketMapping m;
        for (const auto& [key, ticket] : entries) m.store(key, ticket);
        return m;
    }

    testutil::TempDir dir;
    // Members are initialized in the order of their declaration, so dir has to stay above path.
    fs::path path = mapping_meta_path(dir / "mapping.json");
    // The terminal's open positions, with these tickets.
    const std::vector<TerminalPosition>* terminal(std::initializer_list<SlaveTicket> tickets) {
        // The pointer returned leads to this one vector, so a later call changes what an earlier
        // pointer shows. Each result is meant for the on_connect call it is passed to.
        positions.clear();
        for (const SlaveTicket t : tickets) positions.push_back({t, 777001, ""});
        return &positions;
    }

    // The damaged files kept aside, with their bytes.
    std::vector<std::string> kept_aside() {
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            // rfind with position 0 tests for a prefix. It leaves out the current
            // mapping.meta.json, so only the renamed copies are collected.
            if (entry.path().filename().string().rfind("mapping.meta.json.damaged-", 0) == 0)
                kept.push_back(slurp(entry.path()));
        }
        return kept;
    }

    testutil::CapturedLog log;
    std::vector<TerminalPosition> positions;
};

// Cut off in the middle of the server name. The login can still be made out by eye, but the text
// is not valid JSON, so nothing of it may be used.
constexpr const char* DAMAGED = "{\"login\": 5012345, \"server\": \"Broker-De";

// Values that are not set are written as null, so the file has the same four fields from the
// start. The expected text goes through with_file_line_breaks because the stored line breaks
// depend on the platform.
TEST_F(MappingMetaTest, SitsBesideTheMappingAndReadsBackWhatItWrote) {
    EXPECT_EQ(path, dir / "mapping.meta.json");
    MappingMeta meta;
    EXPECT_EQ(mapping_meta_text(meta),
              with_file_line_breaks("{\n  \"login\": null,\n  \"server\": null,\n"
                                    "  \"reset_at\": null,\n  \"reset_ticket\": null\n}"));
    meta.account = MappingAccount{"5012345", "Broker-Demo"};
    // The account holds the login as text for comparing; the file shows it as a bare number, the
    // form kept here.
    meta.login = 5012345;
    meta.reset_at = "2026-12-16T05:01:02Z";
    meta.reset_ticket = 100042;
    const std::string text = mapping_meta_text(meta);
    EXPECT_EQ(text,
              with_file_line_breaks(
                  "{\n  \"login\": 5012345,\n  \"server\": \"Broker-Demo\",\n"
                  "  \"reset_at\": \"2026-12-16T05:01:02Z\",\n  \"reset_ticket\": 100042\n}"));
    const MappingMeta back = mapping_meta_from_json(json::parse(text));
    EXPECT_EQ(back.account, meta.account);
    EXPECT_EQ(back.reset_at, meta.reset_at);
    EXPECT_EQ(back.reset_ticket, meta.reset_ticket);
    // Writing the meta that was read back also covers the numeric login, which the checks above do
    // not compare.
    EXPECT_EQ(mapping_meta_text(back), text);
}

// A mapping from before the file existed takes the account of the next successful connect; from
// then on that account is the mapping's.
TEST_F(MappingMetaTest, AMissingFileTakesTheConnectedAccount) {
    {
        // The inner block ends this generation before the second one is made, so the second can
        // know the account only from the file.
        MappingGeneration g = generation();
        EXPECT_FALSE(g.meta().account);
        const auto outcome = g.on_connect(ACCOUNT_A, terminal({5, 9}), pairs({{"512", 9}}), "T1");
        EXPECT_FALSE(outcome.blocked);
        EXPECT_EQ(outcome.adopt_above, std::nullopt);  // never reset: any tagged copy is adopted
    }
    EXPECT_EQ(slurp(path),
              with_file_line_breaks("{\n  \"login\": 5012345,\n"
                                    "  \"server\": \"Broker-Demo\",\n"
                                    "  \"reset_at\": null,\n  \"reset_ticket\": null\n}"));
    EXPECT_EQ(lines(), (std::vector<std::string>{"INFO | mapping_account 5012345 on Broker-Demo"}));

    // Read again on the next start: the same account connects without a word.
    MappingGeneration again = generation();
    EXPECT_FALSE(again.on_connect(ACCOUNT_A, terminal({}), pairs({{"512", 9}}), "T2").blocked);
    // Still the one line of the first connect: a matching account is not logged again.
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(MappingMetaTest, PairsOfAnotherAccountBlockCopyingUntilTheRightAccountOrAReset) {
    MappingGeneration g = generation();
    const TicketMapping mapping = pairs({{"512", 9}, {"513", 10}});
    g.on_connect(ACCOUNT_A, terminal({9, 10}), mapping, "T1");
    // Kept to show further down that a refused connect leaves the file byte for byte as it was.
    // Writing the other account there would make the block vanish at the next start.
    const std::string file = slurp(path);

    const auto blocked = g.on_connect(ACCOUNT_B, terminal({40, 41}), mapping, "T2");
    EXPECT_TRUE(blocked.blocked);
    EXPECT_TRUE(g.blocked());
    EXPECT_EQ(blocked.log_line,
              "mapping_account_mismatch: mapping.json holds 2 pairs of account 5012345 on "
              "Broker-Demo, the terminal is logged in to account 777 on Other-Live; nothing is "
              "copied until that account is connected or the mapping is reset");
    EXPECT_EQ(blocked.notice.title, "MT5");
    EXPECT_EQ(blocked.notice.text.text(),
              "The ticket mapping holds 2 pairs of account 5012345 on Broker-Demo, but the "
              "terminal is logged in to account 777 on Other-Live.\n\nNothing will be copied. "
              "Log the terminal in to account 5012345 and press Connect MT5 again, or press Reset "
              "mapping to start a new mapping for account 777.");
    EXPECT_EQ(slurp(path), file);

    // The right account again: copying may go on.
    EXPECT_FALSE(g.on_connect(ACCOUNT_A, terminal({9, 10}), mapping, "T3").blocked);
    EXPECT_FALSE(g.blocked());

    // Or a reset while blocked: the mapping becomes the connected account's, and only its
    // positions opened from now on are adopted.
    g.on_connect(ACCOUNT_B, terminal({40, 41}), mapping, "T4");
    // The result says whether the reset lifted a block: true here, false for a reset of a mapping
    // that was in use. The account comes from the last on_connect, which is remembered even though
    // it was refused.
    EXPECT_TRUE(g.on_reset(mapping, "T5"));
    EXPECT_FALSE(g.blocked());
    EXPECT_EQ(g.meta().account, (MappingAccount{"777", "Other-Live"}));
    // The highest of the tickets 40 and 41 that the terminal reported at T4.
    EXPECT_EQ(g.meta().reset_ticket, 41u);
    // Position 42 was opened after the reset and lies above the limit. The limit stays at 41 on
    // this connect; raising it to 42 would shut out the very position that may be adopted.
    const auto after = g.on_connect(ACCOUNT_B, terminal({40, 41, 42}), {}, "T6");
    EXPECT_FALSE(after.blocked);
    EXPECT_EQ(after.adopt_above, 41u);
    EXPECT_EQ(mapping_meta_from_json(json::parse(slurp(path))).account, g.meta().account);
}

// Without pairs nothing can be attributed to the wrong account, so there is no block. The change
// still counts as a reset at T2: the limit becomes 70, the higher of 40 and 70, so that positions
// the new account already had are not taken for copies of this mapping.
TEST_F(MappingMetaTest, AnEmptyMappingPassesToAnotherAccountWithoutItsOlderPositions) {
    MappingGeneration g = generation();
    g.on_connect(ACCOUNT_A, terminal({}), {}, "T1");
    const auto outcome = g.on_connect(ACCOUNT_B, terminal({40, 70}), {}, "T2");
    EXPECT_FALSE(outcome.blocked);
    EXPECT_EQ(outcome.adopt_above, 70u);
    EXPECT_EQ(g.meta().account, (MappingAccount{"777", "Other-Live"}));
    EXPECT_EQ(g.meta().reset_at, "T2");
    EXPECT_EQ(lines().back(),
              "WARNING | mapping_account_changed 777 on Other-Live: the empty mapping now belongs "
              "to it; positions opened before are not paired");
}

// The reset's ticket: the highest the terminal had, or (not connected yet) the highest at the
// next connect, since nothing can be copied in between.
TEST_F(MappingMetaTest, AResetRemembersTheHighestTicketSoFar) {
    {
        MappingGeneration g = generation();
        g.on_connect(ACCOUNT_A, terminal({100, 150}), pairs({{"1", 100}}), "T1");
        // The ticket is the highest of both sources: 150 from the terminal at the connect, 180
        // from the pairs. Taking the terminal's list alone would give 150 and leave position 180
        // open to adoption after the reset.
        EXPECT_FALSE(g.on_reset(pairs({{"1", 100}, {"2", 180}}), "2026-12-16T05:01:02Z"));
        EXPECT_EQ(g.meta().reset_ticket, 180u);  // a copy made after the connect
        EXPECT_EQ(g.meta().reset_at, "2026-12-16T05:01:02Z");
        EXPECT_EQ(lines().back(),
                  "INFO | mapping_generation reset_at=2026-12-16T05:01:02Z reset_ticket=180 "
                  "account=5012345 on Broker-Demo");
    }
    {
        // A new start: reset before Connect MT5.
        MappingGeneration g = generation();
        EXPECT_EQ(g.meta().reset_ticket, 180u);
        // With no connect in this run and no pairs there is no ticket to remember. The old 180 is
        // removed instead of kept, and the file carries reset_at without a ticket.
        g.on_reset({}, "T2");
        EXPECT_EQ(g.meta().reset_ticket, std::nullopt);
    }
    MappingGeneration g = generation();
    EXPECT_EQ(g.meta().reset_ticket, std::nullopt);
    // Null stands for a connect that brings no list of positions, so the limit stays open. The
    // next connect with a list settles it: the higher of 120 and 230 is returned and also written
    // to the file.
    EXPECT_EQ(g.on_connect(ACCOUNT_A, nullptr, {}, "T3").adopt_above, std::nullopt);
    EXPECT_EQ(g.on_connect(ACCOUNT_A, terminal({120, 230}), {}, "T4").adopt_above, 230u);
    EXPECT_EQ(mapping_meta_from_json(json::parse(slurp(path))).reset_ticket, 230u);
}

// A file stored with either line break (an older build's, or the other platform's) reads alike.
TEST_F(MappingMetaTest, ReadsLfAndCrLfFilesAlike) {
    for (const char* text :
         {"{\n  \"login\": 777,\n  \"server\": \"Other-Live\",\n  \"reset_ticket\": 41\n}",
          "{\r\n  \"login\": 777,\r\n  \"server\": \"Other-Live\",\r\n  \"reset_ticket\": "
          "41\r\n}"}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        MappingGeneration g = generation();
        EXPECT_EQ(g.meta().account, (MappingAccount{"777", "Other-Live"})) << text;
        EXPECT_EQ(g.meta().reset_ticket, 41u) << text;
    }
    // Neither file has reset_at, so the empty log also shows that a missing field is not treated
    // as damage.
    EXPECT_TRUE(log.records().empty());
}

// Damage is more than broken JSON: a root that is not an object, a login that is a boolean and a
// negative ticket are refused too. In each case the whole file is given up and one error is
// logged, which makes four for the four texts.
TEST_F(MappingMetaTest, ADamagedFileIsReportedAndNamesNoAccount) {
    for (const char* text :
         {"{\"login\": 5", "[]", "{\"login\": true}", "{\"reset_ticket\": -1}"}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        MappingGeneration g = generation();
        EXPECT_FALSE(g.meta().account) << text;
        EXPECT_EQ(g.meta().reset_ticket, std::nullopt) << text;
    }
    EXPECT_EQ(log.matching("| ERROR | mapping_meta_load_failed").size(), 4u);
}

// A file that cannot be read no longer says whose pairs the mapping holds: beside pairs it
// blocks like another account's, across a restart too, and stays where it is for mending; a
// reset gives the mapping to the connected account and keeps the damaged bytes aside.
TEST_F(MappingMetaTest, ADamagedFileBesidePairsBlocksUntilAResetThatKeepsItAside) {
    std::ofstream(path, std::ios::binary) << DAMAGED;
    const TicketMapping mapping = pairs({{"512", 9}, {"513", 10}});
    // The second round plays the restart. It meets the same damage only because the first blocked
    // connect neither repaired nor moved the file.
    for (int start = 0; start < 2; ++start) {
        MappingGeneration g = generation();
        const auto outcome = g.on_connect(ACCOUNT_B, terminal({40, 41}), mapping, "T1");
        EXPECT_TRUE(outcome.blocked);
        EXPECT_TRUE(g.blocked());
        // The parser's own reason stands between the parentheses and is not fixed here, so the log
        // line is checked in two parts, its beginning and what follows the reason.
        EXPECT_EQ(outcome.log_line.rfind("mapping_meta_damaged: mapping.meta.json could not be "
                                         "read (",
                                         0),
                  0u)
            << outcome.log_line;
        EXPECT_NE(outcome.log_line.find("), so the account of the 2 pairs in mapping.json is not "
                                        "known; nothing is copied until the file is mended or "
                                        "the mapping is reset"),
                  std::string::npos)
            << outcome.log_line;
        EXPECT_EQ(outcome.notice.title, "MT5");
        // ASSERT stops the test when the count is wrong; the lines below index args and would
        // otherwise read past its end. The first argument is the reason, the second the path.
        ASSERT_EQ(outcome.notice.text.args.size(), 2u);
        EXPECT_EQ(outcome.notice.text.args[1], path.string());
        EXPECT_EQ(outcome.notice.text.text(),
                  "mapping.meta.json could not be read (" + outcome.notice.text.args[0] +
                      "), so it is not known which account the pairs in the ticket mapping "
                      "belong to.\n\nNothing will be copied. Mend the file (" +
                      path.string() +
                      ") and press Connect MT5 again, or press Reset mapping to start a new "
                      "mapping for the account the terminal is logged in to; the damaged file is "
                      "then kept beside it.");
        EXPECT_EQ(slurp(path), DAMAGED);
        EXPECT_TRUE(kept_aside().empty());
    }

    MappingGeneration g = generation();
    g.on_connect(ACCOUNT_B, terminal({40, 41}), mapping, "T2");
    // The reset first has to move the damaged file away and then write a new one under the old
    // name: the bytes kept aside equal DAMAGED, while path now holds readable data.
    EXPECT_TRUE(g.on_reset(mapping, "T3"));
    EXPECT_FALSE(g.blocked());
    EXPECT_EQ(kept_aside(), std::vector<std::string>{DAMAGED});
    const MappingMeta written = mapping_meta_from_json(json::parse(slurp(path)));
    EXPECT_EQ(written.account, (MappingAccount{"777", "Other-Live"}));
    EXPECT_EQ(written.reset_at, "T3");
    EXPECT_EQ(written.reset_ticket, 41u);
    // The two blocked starts logged no such line; only the reset keeps the file aside.
    EXPECT_EQ(log.matching("| WARNING | mapping_meta_damaged_kept path=").size(), 1u);
}

// Mended while the copier runs, the file is read again at the next Connect MT5 and decides as
// any readable file does.
TEST_F(MappingMetaTest, AFileMendedWhileBlockedIsReadAtTheNextConnect) {
    std::ofstream(path, std::ios::binary) << DAMAGED;
    MappingGeneration g = generation();
    const TicketMapping mapping = pairs({{"512", 9}});
    EXPECT_TRUE(g.on_connect(ACCOUNT_A, terminal({9}), mapping, "T1").blocked);

    const std::string mended = "{\"login\": 5012345, \"server\": \"Broker-Demo\"}";
    // The file is replaced under a running generation, which read the damaged text when it was
    // constructed. Only another on_connect can notice the change.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << mended;
    // The file is readable again by now, but it names account A, so the block stays and its cause
    // has changed from damage to a mismatch.
    EXPECT_TRUE(g.on_connect(ACCOUNT_B, terminal({9}), mapping, "T2").blocked);  // not B's
    EXPECT_FALSE(g.on_connect(ACCOUNT_A, terminal({9}), mapping, "T3").blocked);
    EXPECT_FALSE(g.blocked());
    // A connect that agrees with the file does not rewrite it: the mended text has no reset fields
    // and gets none. The mending is logged once, although two connects followed it.
    EXPECT_EQ(slurp(path), mended);
    EXPECT_TRUE(kept_aside().empty());
    EXPECT_EQ(log.matching("| INFO | mapping_meta_mended path=").size(), 1u);
}

// Beside an empty mapping there are no pairs to misplace: the mapping starts afresh on the
// connected account, as with no file, and the damaged one is kept aside.
TEST_F(MappingMetaTest, ADamagedFileBesideAnEmptyMappingStartsAfresh) {
    std::ofstream(path, std::ios::binary) << DAMAGED;
    MappingGeneration g = generation();
    const auto outcome = g.on_connect(ACCOUNT_B, terminal({40, 41}), {}, "T1");
    EXPECT_FALSE(outcome.blocked);
    EXPECT_FALSE(g.blocked());
    // Unlike an empty mapping taken over from a known account, where the limit becomes the highest
    // open ticket, there is no earlier owner here. The case is handled as a first start, so no
    // limit is set and positions 40 and 41 are not excluded.
    EXPECT_EQ(outcome.adopt_above, std::nullopt);
    EXPECT_EQ(g.meta().account, (MappingAccount{"777", "Other-Live"}));
    EXPECT_EQ(mapping_meta_from_json(json::parse(slurp(path))).account, g.meta().account);
    // The file now names the connected account, so the damaged bytes survive only in the copy kept
    // aside.
    EXPECT_EQ(kept_aside(), std::vector<std::string>{DAMAGED});
}

}  // namespace
}  // namespace copier::engine

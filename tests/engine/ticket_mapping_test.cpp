/*
 * Checks how the master ticket named in a JSON payload leads to the local ticket to act on, and
 * how the pairs behind that lookup are kept on disk. A payload's ticket is turned into a text key,
 * which is looked up among the OPENs still pending and in the stored pairs; a key found in neither
 * is left to a search for a tagged position, carried out when take() is called. The file tests
 * save and load in a temporary folder and compare exact bytes and log lines, including for damaged
 * files and failed writes.
 */
#include "engine/ticket_mapping.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "core/errors.h"
#include "support/captured_log.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace copier::engine {
namespace {

namespace fs = std::filesystem;
using testutil::with_file_line_breaks;

// For resolutions that never look for a tagged copy.
const TaggedCopySearch UNUSED_SEARCH{
    [] { return std::int64_t{777001}; },
    [](const std::vector<std::string>&, std::int64_t) { return std::optional<SlaveTicket>(); }};
// Answers for every key that no reason is recorded against copying it, so resolution goes on to
// its other answers.
const NotCopiedFn NOTHING_NOT_COPIED = [](const std::string&) {
    return std::optional<std::string>();
};

// Binary mode returns line breaks as they are stored. Text mode on Windows would turn CR LF into
// LF and hide a difference the byte comparisons are meant to catch.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is closed and its text flushed at the end of the statement,
// before a test loads the file.
void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The key keeps the form the value arrived in: 512 and 512.0 give different keys, and blanks
// inside a string stay. Lookups therefore need a second attempt with the whole number.
TEST(TicketKey, TextUnchangedOtherValuesInTextForm) {
    EXPECT_EQ(ticket_key(json::parse("512")), "512");
    EXPECT_EQ(ticket_key(json::parse("512.0")), "512.0");
    EXPECT_EQ(ticket_key(json::parse("5.12e20")), "5.12e+20");
    EXPECT_EQ(ticket_key(json::parse(R"(" 512 ")")), " 512 ");
    EXPECT_EQ(ticket_key(json::parse("18446744073709551615")), "18446744073709551615");
}

// Storing a key again replaces its ticket in place. After b=1, a=2, b=3 there are two entries,
// with b=3 still first; the saved file follows this order.
TEST(TicketMapping, KeepsInsertionOrderAndRestoredKeyKeepsItsPlace) {
    TicketMapping m;
    m.store("b", 1);
    m.store("a", 2);
    m.store("b", 3);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.entries()[0], TicketMapping::Entry("b", 3));
    EXPECT_EQ(m.entries()[1], TicketMapping::Entry("a", 2));
    EXPECT_EQ(m.find("a"), 2u);
    EXPECT_EQ(m.find("c"), std::nullopt);
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.find("a"), std::nullopt);
}

// A key is looked up as it came, then as the whole number it reads as; a key no pair holds is
// never taken as a local ticket number.
TEST(ResolveTicket, MappingByTheKeyThenByItsWholeNumber) {
    TicketMapping m;
    m.store("512", 907);
    m.store("ABC", 42);
    // Payload 700.0 finds this pair by its own text. Payload 700 asks for "700" alone and misses,
    // because the whole-number step changes the payload's key and not the stored ones.
    m.store("700.0", 77);
    // Payload 1e30 misses under its own text and matches through all its decimal digits. The value
    // is far beyond 64 bits, so the whole number has to be formed without squeezing it into an
    // integer type.
    m.store("1000000000000000019884624838656", 5);  // the exact decimal digits of 1e30
    // Fractions are cut, not rounded: "512.9" misses as text, becomes 512 and finds 907. A ticket
    // of 0 counts as absent, so the row with "ticket":0 goes on to position_ticket.
    struct Case {
        const char* payload;
        std::optional<SlaveTicket> ticket;
    } cases[] = {
        {R"({"ticket":512})", 907},
        {R"({"ticket":"512"})", 907},
        {R"({"ticket":512.0})", 907},  // misses "512.0", its whole number finds "512"
        {R"({"ticket":"512.9"})", 907},
        {R"({"ticket":" 512 "})", 907},
        {R"({"ticket":"ABC"})", 42},
        {R"({"ticket":700.0})", 77},
        {R"({"ticket":700})", std::nullopt},  // no pair: not the local position 700
        {R"({"ticket":0,"position_ticket":512})", 907},
        {R"({"master_ticket":512})", 907},
        {R"({"id":"512"})", 907},
        {R"({"ticket":"abc"})", std::nullopt},
        {R"({"ticket":""})", std::nullopt},
        {R"({"ticket":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"ticket":"nan"})", std::nullopt},
        {R"({"ticket":-5})", std::nullopt},
        {R"({"ticket":1e30})", 5},
        {R"({"ticket":4503599627370497})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mapped_ticket(json::parse(c.payload), m), c.ticket) << c.payload;
    }
}

TEST(ResolveTradeTicket, PendingOpenWinsAndZeroIsMissing) {
    TicketMapping m;
    // This key is both paired and, from begin() below, pending. The pending OPEN has to win, since
    // the ticket it is about to produce is newer than the stored 907.
    m.store("512", 907);
    // A stored ticket of 0 is no position: key 600 is found, yet it resolves to Missing and not to
    // Tagged.
    m.store("600", 0);
    PendingOpens pending;
    const auto slot = pending.begin("512");
    const auto slot_text = pending.begin("ABC");
    ASSERT_NE(slot, nullptr);
    // An empty key gets no slot, so callers have to cope with a null slot when an OPEN names no
    // ticket.
    EXPECT_EQ(pending.begin(""), nullptr);

    // "512.0" reaches the slot begun under "512" through its whole number. "-0.4" is cut to 0 and
    // ends as Missing, just like "0". The Tagged rows expect ticket 0 because resolving only picks
    // the kind; the search has not supplied a ticket yet.
    struct Case {
        const char* payload;
        TicketResolution::Kind kind;
        SlaveTicket ticket;
        std::shared_ptr<PendingOpenSlot> slot;
    } cases[] = {
        {R"({"ticket":512})", TicketResolution::Kind::Pending, 0, slot},
        {R"({"ticket":"512.0"})", TicketResolution::Kind::Pending, 0, slot},
        {R"({"position_ticket":"ABC"})", TicketResolution::Kind::Pending, 0, slot_text},
        {R"({"ticket":600})", TicketResolution::Kind::Missing, 0, nullptr},
        {R"({"ticket":"0"})", TicketResolution::Kind::Missing, 0, nullptr},
        {R"({"ticket":"-0.4"})", TicketResolution::Kind::Missing, 0, nullptr},
        {R"({"ticket":"x"})", TicketResolution::Kind::Tagged, 0, nullptr},
        {R"({"ticket":901})", TicketResolution::Kind::Tagged, 0, nullptr},
    };
    for (const auto& c : cases) {
        const TicketResolution r = resolve_trade_ticket(json::parse(c.payload), m, pending,
                                                        NOTHING_NOT_COPIED, UNUSED_SEARCH);
        EXPECT_EQ(r.kind, c.kind) << c.payload;
        EXPECT_EQ(r.ticket, c.ticket) << c.payload;
        EXPECT_EQ(r.slot, c.slot) << c.payload;
    }

    // Once the OPEN's completion has run, the mapping answers again.
    pending.finish("512", slot);
    const TicketResolution after = resolve_trade_ticket(json::parse(R"({"ticket":512})"), m,
                                                        pending, NOTHING_NOT_COPIED, UNUSED_SEARCH);
    EXPECT_EQ(after.kind, TicketResolution::Kind::Ticket);
    EXPECT_EQ(after.ticket, 907u);
}

// Master and local tickets are numbered by different servers and overlap. A master ticket no
// pair holds acts only on the position tagged with it (our magic, and its key in the comment);
// one whose OPEN was not copied acts on nothing.
TEST(ResolveTradeTicket, AnUnpairedTicketActsOnlyOnTheCopyTaggedWithIt) {
    TicketMapping m;
    // Master ticket 100001 is asked for below. Read as a local number, it would act on this copy,
    // which belongs to master 100002.
    m.store("100002", 100001);  // the copy of master 100002 is local 100001
    PendingOpens pending;
    const std::map<std::string, SlaveTicket> tagged = {{"555", 90555}};
    int magic_reads = 0;
    std::vector<std::string> asked;
    // The fake search answers with the first key that is tagged, in the order given, and notes
    // every key it is asked for. The counter and the list show afterwards which tickets caused a
    // search at all.
    const TaggedCopySearch search{[&] {
                                      ++magic_reads;
                                      return std::int64_t{777001};
                                  },
                                  [&](const std::vector<std::string>& keys,
                                      std::int64_t magic) -> std::optional<SlaveTicket> {
                                      EXPECT_EQ(magic, 777001);
                                      asked.insert(asked.end(), keys.begin(), keys.end());
                                      for (const std::string& key : keys) {
                                          if (tagged.count(key)) return tagged.at(key);
                                      }
                                      return std::nullopt;
                                  }};
    const NotCopiedFn not_copied = [](const std::string& key) -> std::optional<std::string> {
        if (key == "100001") return "symbol_blocked";
        return std::nullopt;
    };
    // Folds the three outcomes into one string. NotCopied is handled before take() is called, and
    // resolve_trade_ticket stands outside the try, so only an error raised by take() becomes text;
    // one raised while resolving would fail the test.
    auto take = [&](const char* payload) {
        const TicketResolution r =
            resolve_trade_ticket(json::parse(payload), m, pending, not_copied, search);
        if (r.kind == TicketResolution::Kind::NotCopied)
            return "not copied: " + r.not_copied_reason;
        try {
            return std::to_string(r.take());
        } catch (const RuntimeError& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(take(R"({"ticket":100001})"), "not copied: symbol_blocked");
    EXPECT_EQ(take(R"({"ticket":"555.0"})"), "90555");
    EXPECT_EQ(take(R"({"ticket":556})"),
              "master ticket 556 has no copy here: no pair holds it, and no open position with "
              "magic 777001 names it in its comment");
    // A paired ticket neither reads the magic nor looks at the terminal.
    const int reads = magic_reads;
    EXPECT_EQ(take(R"({"ticket":100002})"), "100001");
    EXPECT_EQ(magic_reads, reads);
    // "555.0" is searched for as it came and then as 555, while 556 has a single form. 100001 and
    // 100002 are absent: a recorded reason and an existing pair each settle the matter before any
    // search.
    EXPECT_EQ(asked, (std::vector<std::string>{"555.0", "555", "556"}));

    // Without a way to look, an unpaired ticket is refused when the frame is handled.
    EXPECT_THROW(resolve_trade_ticket(json::parse(R"({"ticket":555})"), m, pending, {}, {}),
                 RuntimeError);
}

TEST(PendingOpens, LaterOpenTakesOverAndEarlierCompletionLeavesIt) {
    PendingOpens pending;
    // Two OPENs share one key, and the second slot replaces the first. finish() takes the slot as
    // well as the key so that it can tell them apart; by key alone, the first completion would
    // drop the slot that frames still need for the second OPEN.
    const auto first = pending.begin("512");
    const auto second = pending.begin("512");
    EXPECT_EQ(pending.find("512"), second);
    pending.finish("512", first);
    EXPECT_EQ(pending.find("512"), second);
    pending.finish("512", second);
    EXPECT_EQ(pending.find("512"), nullptr);
    EXPECT_EQ(pending.size(), 0u);
}

TEST(TicketResolution, TakeReadsThePendingOpenWhenTheJobRuns) {
    TicketMapping m;
    PendingOpens pending;
    auto slot = pending.begin("512");
    // The resolution shares the slot instead of copying its state. That is what lets a CLOSE be
    // resolved before its OPEN has run and still get the ticket later.
    const TicketResolution r = resolve_trade_ticket(json::parse(R"({"ticket":512})"), m, pending,
                                                    NOTHING_NOT_COPIED, UNUSED_SEARCH);
    EXPECT_EQ(r.text(), "pending master_ticket=512");

    // Returns a text of its own when take() does not throw, so an unexpected success shows up as a
    // wrong message.
    auto missing_message = [&] {
        try {
            r.take();
        } catch (const RuntimeError& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(missing_message(), "missing ticket");  // the OPEN has not run
    slot->fulfil(0);
    EXPECT_EQ(missing_message(), "missing ticket");  // the OPEN gave ticket 0
    slot->fail();
    EXPECT_EQ(missing_message(), "missing ticket");
    // The same resolution now succeeds, which shows that take() reads the slot afresh on each call
    // and does not remember an earlier failure.
    slot->fulfil(907);
    EXPECT_EQ(r.take(), 907u);

    TicketResolution known;
    known.kind = TicketResolution::Kind::Ticket;
    known.ticket = 907;
    EXPECT_EQ(known.text(), "907");
    EXPECT_EQ(known.take(), 907u);
}

// The file carries the platform's line breaks, as every file the application writes; written
// pair by pair, it must stay byte for byte the file form of the mapping's object.
TEST(MappingFile, ExactBytes) {
    TicketMapping m;
    EXPECT_EQ(mapping_file_text(m), "{}");
    m.store("512", 907);
    EXPECT_EQ(mapping_file_text(m), with_file_line_breaks("{\n  \"512\": 907\n}"));
    EXPECT_EQ(mapping_file_text(m), json::dump_file(m.to_json()));
    // These keys cover what a pair-by-pair writer must get right: a quote is escaped, non-ASCII
    // letters stay as UTF-8, and the largest 64-bit ticket is written digit for digit instead of
    // passing through a double.
    m.store("x\"y", 18446744073709551615u);
    m.store("Ünï", 1);
    EXPECT_EQ(mapping_file_text(m),
              with_file_line_breaks(
                  "{\n  \"512\": 907,\n  \"x\\\"y\": 18446744073709551615,\n  \"Ünï\": 1\n}"));
    EXPECT_EQ(mapping_file_text(m), json::dump_file(m.to_json()));
}

// Each test gets a new fixture and so its own folder and log. dir has to be declared before path,
// because members are initialised in declaration order and path is built from dir.
class MappingFiles : public ::testing::Test {
  protected:
    testutil::TempDir dir;
    fs::path path = dir / "mapping.json";
    testutil::CapturedLog log;
};

TEST_F(MappingFiles, SaveThenLoadRoundTripsInOrder) {
    TicketMapping m;
    m.store("512", 907);
    m.store("9", 1);
    // "512.0" and "512" are separate keys here; saving and loading must not merge them into one
    // whole number.
    m.store("512.0", 3);
    ASSERT_TRUE(save_mapping(m, path, log.logger()));
    EXPECT_EQ(slurp(path),
              with_file_line_breaks("{\n  \"512\": 907,\n  \"9\": 1,\n  \"512.0\": 3\n}"));
    // A single entry in the folder means that the save left no temporary file beside the mapping.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    const TicketMapping loaded = load_mapping_only(path, log.logger());
    EXPECT_EQ(loaded.entries(), m.entries());

    // An empty mapping is written too, replacing the earlier pairs; skipping the save would bring
    // the old pairs back at the next load.
    ASSERT_TRUE(save_mapping(TicketMapping{}, path, log.logger()));
    EXPECT_EQ(slurp(path), "{}");
    EXPECT_TRUE(log.records().empty());
}

TEST_F(MappingFiles, LoadConvertsValuesAndWarnsOfRepeatedKeysAndImpossibleTickets) {
    // Numbers are cut to whole tickets, but text must already be a whole number: 13.2 gives 13,
    // while "1.5" is dropped. The repeated key a keeps its first place with its last value. The
    // repeat inside l draws no warning, since only the outer object's keys are pairs. The value of
    // i is one past the 64-bit range.
    write(path, R"({"512": "907", "x": "abc", "a": 12.9, "b": " 44 ", "c": -3, "d": true,
                   "e": null, "f": [1], "g": "1.5", "h": 7, "a": 13.2, "i": 18446744073709551616,
                   "j": 1e30, "k": "18446744073709551616", "l": {"a": 1, "a": 2}, "h": 8})");
    const TicketMapping m = load_mapping_only(path, log.logger());
    const std::vector<TicketMapping::Entry> expected = {
        {"512", 907}, {"a", 13}, {"b", 44}, {"h", 8}};
    EXPECT_EQ(m.entries(), expected);
    std::vector<std::string> lines;
    // Drops everything up to and including the first separator, which is three characters long, so
    // the expected lines begin at the level.
    for (const auto& r : log.records()) lines.push_back(r.msg.substr(r.msg.find(" | ") + 3));
    // Values that are no tickets at all ("abc", true, null, ...) stay quiet, as before.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "WARNING | mapping_duplicate_key key=a: the last of its values is kept",
                  "WARNING | mapping_duplicate_key key=h: the last of its values is kept",
                  "WARNING | mapping_ticket_out_of_range key=c value=-3: no local ticket "
                  "can be that, the pair is left out",
                  "WARNING | mapping_ticket_out_of_range key=i value=1.8446744073709552e+19: "
                  "no local ticket can be that, the pair is left out",
                  "WARNING | mapping_ticket_out_of_range key=j value=1e+30: no local "
                  "ticket can be that, the pair is left out",
                  "WARNING | mapping_ticket_out_of_range key=k value=18446744073709551616: "
                  "no local ticket can be that, the pair is left out"}));
}

// Files stored before, or by a build of the other platform, load whatever their line breaks.
TEST_F(MappingFiles, LoadTakesLfAndCrLfFilesAlike) {
    const std::vector<TicketMapping::Entry> expected = {{"512", 907}, {"9", 1}};
    // The last text mixes both kinds of line break and ends with one after the closing brace.
    for (const char* text :
         {"{\n  \"512\": 907,\n  \"9\": 1\n}", "{\r\n  \"512\": 907,\r\n  \"9\": 1\r\n}",
          "{\r\n  \"512\": 907,\n  \"9\": 1\r\n}\r\n"}) {
        write(path, text);
        EXPECT_EQ(load_mapping_only(path, log.logger()).entries(), expected) << text;
    }
    EXPECT_TRUE(log.records().empty());
}

TEST_F(MappingFiles, LoadOfMissingOrNonObjectFileIsEmptyWithoutALine) {
    EXPECT_TRUE(load_mapping_only(path, log.logger()).empty());
    // These are all valid JSON but not objects. They load as an empty mapping without a log line,
    // unlike text that cannot be parsed, which is reported and moved aside.
    for (const char* text : {"[1, 2]", "\"512\"", "null", "907"}) {
        write(path, text);
        EXPECT_TRUE(load_mapping_only(path, log.logger()).empty()) << text;
    }
    EXPECT_TRUE(log.records().empty());
}

// A file that cannot be read is moved aside, byte for byte, before anything can save over it.
TEST_F(MappingFiles, BrokenFileLogsLoadFailureWithTraceAndIsKeptAside) {
    // Four kinds of unreadable content: text cut off inside a key, an empty file, a byte order
    // mark in front of otherwise valid JSON, and a byte that cannot occur in UTF-8.
    const std::string texts[] = {"{\n  \"512\": 907,\n  \"51", "",
                                 "\xEF\xBB\xBF{\n  \"512\": 907\n}", "{\"a\": \xFF}"};
    // The loop can go round several times within one second, when the time in the name is the
    // same. Collecting the names in a set proves that each damaged file still got its own.
    std::set<fs::path> kept;
    for (const std::string& text : texts) {
        write(path, text);
        const MappingLoad load = load_mapping(path, log.logger());
        EXPECT_TRUE(load.mapping.empty());
        // Has to be an ASSERT, because the optional is dereferenced just below.
        ASSERT_TRUE(load.damaged);
        EXPECT_FALSE(fs::exists(path));
        const fs::path& aside = load.damaged->kept_as;
        EXPECT_EQ(aside.parent_path(), dir.path());
        EXPECT_EQ(aside.filename().string().rfind("mapping.json.damaged-", 0), 0u) << aside;
        EXPECT_EQ(slurp(aside), text);
        kept.insert(aside);
    }
    EXPECT_EQ(kept.size(), 4u);
    const auto failures = log.matching("mapping_load_failed");
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_NE(failures[0].msg.find("| ERROR | mapping_load_failed\n"), std::string::npos)
        << failures[0].msg;
    EXPECT_NE(failures[0].msg.find("Traceback"), std::string::npos) << failures[0].msg;
    EXPECT_EQ(log.matching("| WARNING | mapping_damaged_kept path=" +
                           (dir / "mapping.json.damaged-").string())
                  .size(),
              4u);

    // A folder where the file should be cannot be read either.
    fs::create_directory(path);
    // The path was free for a folder because the last damaged file had been moved away. The load
    // also has to accept a null logger, even when it fails.
    EXPECT_TRUE(load_mapping_only(path, nullptr).empty());
}

TEST_F(MappingFiles, DamagedFileNameCarriesTheUtcTimeAndNeverReplacesAFile) {
    // The time is passed in, so the resulting name can be compared exactly.
    const std::time_t at = 1781586062;  // 2026-06-16 05:01:02 UTC
    const fs::path first = damaged_mapping_path(path, at);
    EXPECT_EQ(first, dir / "mapping.json.damaged-20260616T050102Z");
    // The function only chooses a name and creates nothing, so the test writes the file itself to
    // make the name taken. The next call then adds -2, and -3 once that exists too.
    write(first, "x");
    EXPECT_EQ(damaged_mapping_path(path, at), dir / "mapping.json.damaged-20260616T050102Z-2");
    write(dir / "mapping.json.damaged-20260616T050102Z-2", "y");
    EXPECT_EQ(damaged_mapping_path(path, at), dir / "mapping.json.damaged-20260616T050102Z-3");
}

TEST(DamagedMappingNotice, SaysWhatHappenedWhereTheFileIsAndWhatConnectDoes) {
    // The three values are the read error, where the file was kept, and why it could not be kept.
    // The notice shows the kept path split into file name and folder.
    const UserNotice kept = damaged_mapping_notice(
        {"parse error at 1:1", "/data/mapping.json.damaged-20260616T050102Z", ""});
    EXPECT_EQ(kept.title, "Mapping");
    EXPECT_EQ(kept.text.text(),
              "mapping.json could not be read (parse error at 1:1).\n\nIt was kept as "
              "mapping.json.damaged-20260616T050102Z in /data, and the mapping starts empty.\n\n"
              "Press Connect MT5: the copies whose comment names their master ticket are paired "
              "again. Copies it cannot pair are listed in the log and left alone.");
    // An empty kept path selects the other wording, which warns that the next save will replace
    // the file.
    const UserNotice lost = damaged_mapping_notice({"x", "", "Permission denied"});
    EXPECT_NE(
        lost.text.text().find("It could not be kept aside (Permission denied) and will be replaced "
                              "at the next save"),
        std::string::npos);
}

#ifndef _WIN32  // a file-size limit needs POSIX resource limits
TEST_F(MappingFiles, FailedSaveLeavesTheOldFileAndReportsIt) {
    TicketMapping old_mapping;
    old_mapping.store("1", 11);
    ASSERT_TRUE(save_mapping(old_mapping, path, log.logger()));
    const std::string before = slurp(path);

    // A file size limit below the new content (a full disk, even for root): the write of the
    // temporary fails before the rename.
    TicketMapping newer = old_mapping;
    newer.store("2", 22);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error that save_mapping can report.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The old file has 13 bytes, so the limit is 15, while the new text needs 24. Only the soft
    // limit is lowered, which lets the process raise it again afterwards.
    small.rlim_cur = before.size() + 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the handler are restored, so they are
    // back in place before any expectation reports a failure.
    const bool saved_over_limit = save_mapping(newer, path, log.logger());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved_over_limit);
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // The failed save leaves the pairs in memory complete, and that is why the later save can
    // write both of them.
    EXPECT_EQ(newer.size(), 2u);
    const auto failures = log.matching("mapping_save_failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].msg.find("Traceback"), std::string::npos);
    EXPECT_NE(failures[0].msg.find("cannot write " + path.string()), std::string::npos);

    // Once the obstacle is gone the next save writes everything.
    ASSERT_TRUE(save_mapping(newer, path, log.logger()));
    EXPECT_EQ(slurp(path), with_file_line_breaks("{\n  \"1\": 11,\n  \"2\": 22\n}"));
}
#endif

TEST_F(MappingFiles, SaveIntoMissingFolderFailsAndLeavesNoTemporary) {
    TicketMapping m;
    m.store("1", 1);
    // The save does not create the missing folder; it returns false, and it must manage that
    // without a logger.
    EXPECT_FALSE(save_mapping(m, dir / "gone" / "mapping.json", nullptr));
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

}  // namespace
}  // namespace copier::engine

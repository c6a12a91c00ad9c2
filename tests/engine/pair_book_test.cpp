/*
 * Exercises the pair book in memory and on disk, where it is a JSON file plus a journal of later
 * changes beside it. Each test builds a book through its own calls or writes raw text, then
 * compares what loading returns with the book expected. Loading reads the file first and replays
 * the journal over it, and saving the whole book removes the journal. The files live in a
 * temporary directory and the log is captured, so skipped lines and damaged files can be checked
 * by their messages.
 */
#include "engine/pair_book.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace copier::engine {
namespace {

namespace fs = std::filesystem;

TEST(PairBook, SavedAndLoadedAsItWasWithMasterClosesAndNotCopiedKeys) {
    testutil::TempDir dir;
    testutil::CapturedLog log;
    const fs::path path = pair_book_path(dir / "mapping.json");
    EXPECT_EQ(path.filename(), "mapping.pairs.json");

    PairBook book;
    book.store("512", {1.0, 1.0, "EURUSD.m", "BUY", 0.5});
    book.store("513", {std::nullopt, std::nullopt, "XAUUSD", "SELL", std::nullopt});
    // Closes add up: 1.0 less 0.25 leaves 0.75, and the 5.0 that follows stops at 0.0.
    book.master_closed("512", 0.25);
    book.master_closed("512", 5.0);  // never below nothing
    book.master_closed("513", 1.0);  // no volume known: stays unknown
    book.not_copied("600", "symbol_blocked");
    book.not_copied("601", "mt5_not_connected");
    book.store("601", {2.0, 2.0, "EURUSD", "BUY", 0.1});  // copied after all
    ASSERT_TRUE(save_pair_book(book, path, log.logger()));

    const PairBook loaded = load_pair_book(path, log.logger());
    EXPECT_EQ(loaded, book);
    EXPECT_EQ(loaded.find("512")->master_left, 0.0);
    EXPECT_EQ(loaded.find("513")->master_left, std::nullopt);
    EXPECT_EQ(loaded.not_copied_reason("600"), "symbol_blocked");
    EXPECT_EQ(loaded.not_copied_reason("601"), std::nullopt);
    // A path with no file loads as an empty book.
    EXPECT_EQ(load_pair_book(dir / "none.json", log.logger()), PairBook());
}

TEST(PairBook, KeepsOnlyTheLatestNotCopiedKeys) {
    PairBook book;
    // Ten keys more than the limit go in, so the oldest ten, 0 to 9, drop out and 10 is the oldest
    // one left.
    for (std::size_t i = 0; i < NOT_COPIED_KEPT + 10; ++i) book.not_copied(std::to_string(i), "x");
    EXPECT_EQ(book.not_copied_count(), NOT_COPIED_KEPT);
    EXPECT_FALSE(book.not_copied_reason("9"));
    EXPECT_TRUE(book.not_copied_reason("10"));
    EXPECT_EQ(PairBook::from_json(book.to_json()), book);
}

TEST(PairBook, TheJournalReplaysOverTheFileTwiceAsOnceAndACutOffLastLineIsSkipped) {
    testutil::TempDir dir;
    testutil::CapturedLog log;
    const fs::path path = dir / "mapping.pairs.json";
    const fs::path journal = pair_journal_path(path);
    EXPECT_EQ(journal.filename(), "mapping.pairs.journal");

    PairBook book;
    book.store("512", {1.0, 1.0, "EURUSD", "BUY", 0.5});
    book.not_copied("601", "mt5_not_connected");
    ASSERT_TRUE(save_pair_book(book, path, log.logger()));

    // Later changes, each line where its pair or key now stands.
    book.master_closed("512", 0.5);
    book.not_copied("600", "symbol_blocked");
    book.store("601", {2.0, 2.0, "XAUUSD", "SELL", 0.1});
    // The line for 512 carries the 0.5 left, not the 0.5 closed. Replaying an amount closed would
    // take 1.0 to 0.5 and then to 0.0 on the second pass.
    const std::string lines = pair_journal_line("512", *book.find("512")) +
                              not_copied_journal_line("600", "symbol_blocked") +
                              pair_journal_line("601", *book.find("601"));
    // Written twice (a crash between the book's rewrite and the journal's removal replays what
    // the book already holds), then a line cut off by a crash.
    ASSERT_TRUE(append_pair_journal(path, lines + lines + "{\"pair\":\"7\",\"sym", log.logger()));

    const PairBook loaded = load_pair_book(path, log.logger());
    EXPECT_EQ(loaded, book);
    EXPECT_EQ(loaded.find("512")->master_left, 0.5);
    // The saved file still lists 601 as not copied; replaying its pair line has to clear that
    // reason.
    EXPECT_EQ(loaded.not_copied_reason("601"), std::nullopt);
    EXPECT_EQ(log.matching("pair_book_journal_lines_skipped count=1").size(), 1u);

    // Written whole, the book needs its journal no more.
    ASSERT_TRUE(save_pair_book(loaded, path, log.logger()));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(load_pair_book(path, log.logger()), book);
}

TEST(PairBook, ADamagedFileIsKeptAsideAndTheBookStartsEmpty) {
    testutil::TempDir dir;
    testutil::CapturedLog log;
    const fs::path path = dir / "mapping.pairs.json";
    // The JSON breaks off after the key, so it cannot be parsed.
    files::write_file_atomic(path, "{\"pairs\": ");
    EXPECT_EQ(load_pair_book(path, log.logger()), PairBook());
    EXPECT_FALSE(fs::exists(path));
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        // The comparison adds 1 for a matching name and 0 otherwise; whatever follows the prefix
        // is left open.
        kept += entry.path().filename().string().starts_with("mapping.pairs.json.damaged-");
    }
    EXPECT_EQ(kept, 1u);
    EXPECT_TRUE(log.contains("pair_book_damaged_kept"));
}

}  // namespace
}  // namespace copier::engine

#include "engine/mapping_writer.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_guard.h"

namespace copier::engine {

namespace {

// Journal lines allowed beyond the book's own entries before it is written whole again.
constexpr std::size_t PAIR_JOURNAL_SLACK = 256;

struct Change {
    enum class Kind { Store, Clear, Facts, MasterClosed, NotCopied };
    Kind kind = Kind::Store;
    std::string key;
    SlaveTicket ticket = 0;  // Store
    PairFacts facts;         // Facts
    double volume = 0.0;     // MasterClosed
    std::string reason;      // NotCopied
};

}  // namespace

// Shared with the thread, which may outlive the writer when a save never returns.
struct MappingWriter::Shared {
    std::filesystem::path path;
    logging::LoggerPtr logger;
    SaveMappingFn save;
    TicketMapping mirror;  // the writer thread's copies
    PairBook book;
    // Lines in the book's journal since it was last written whole. A journal left by an earlier
    // run may end in a cut-off line that an append would run on from, so the first save of the
    // book is whole.
    std::size_t journal_lines = 0;
    bool journal_needs_rewrite = false;

    std::mutex mutex;
    std::condition_variable changed;  // changes queued, or stopping
    std::condition_variable saved;    // a save ended
    std::vector<Change> queue;
    std::uint64_t handed_over = 0;  // changes queued so far
    std::uint64_t through = 0;      // changes through a save so far
    std::uint64_t saves = 0;
    bool stopping = false;
    bool exited = false;
    bool stalled = false;  // a wait() timed out: the disk does not answer

    void hand_over(Change change) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(change));
            ++handed_over;
        }
        changed.notify_one();
    }

    // What a batch leaves to save.
    struct Pending {
        bool mapping = false;
        bool book_whole = false;  // the book must be written whole
        std::string journal;      // else these lines go to its journal
        std::size_t journal_lines = 0;
    };

    void apply(Change& c, Pending& pending) {
        switch (c.kind) {
            case Change::Kind::Store:
                mirror.store(c.key, c.ticket);
                pending.mapping = true;
                return;
            case Change::Kind::Clear:
                mirror.clear();
                pending.mapping = true;
                // An empty book has nothing to clear on disk either.
                if (book.pairs() == 0 && book.not_copied_count() == 0) return;
                book.clear();
                pending.book_whole = true;
                return;
            case Change::Kind::Facts:
                book.store(c.key, std::move(c.facts));
                break;
            case Change::Kind::MasterClosed:
                book.master_closed(c.key, c.volume);
                break;
            case Change::Kind::NotCopied:
                book.not_copied(c.key, c.reason);
                break;
        }
        try {
            if (c.kind == Change::Kind::NotCopied) {
                pending.journal += not_copied_journal_line(c.key, c.reason);
            } else if (const PairFacts* facts = book.find(c.key)) {
                pending.journal += pair_journal_line(c.key, *facts);
            } else {
                return;  // a close of a pair the book does not hold changes nothing
            }
            ++pending.journal_lines;
        } catch (const std::exception&) {
            // A text that cannot be written as a line (not UTF-8): the whole save reports it.
            pending.book_whole = true;
        }
    }

    void save_book(const Pending& pending) {
        const std::filesystem::path book_path = pair_book_path(path);
        // Once the journal holds about as many lines as the book has entries, replaying it costs
        // more than reading the book: the book is written whole and the journal starts again.
        const bool whole = pending.book_whole || journal_needs_rewrite ||
                           journal_lines + pending.journal_lines >
                               book.pairs() + book.not_copied_count() + PAIR_JOURNAL_SLACK;
        if (whole) {
            journal_needs_rewrite = !save_pair_book(book, book_path, logger);
            journal_lines = 0;
        } else if (!pending.journal.empty()) {
            journal_needs_rewrite = !append_pair_journal(book_path, pending.journal, logger);
            journal_lines += pending.journal_lines;
        }
    }

    void run() {
        std::vector<Change> batch;
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty()) break;  // stopping, nothing left
            batch.swap(queue);
            const std::uint64_t covered = handed_over;
            lock.unlock();
            Pending pending;
            for (Change& c : batch) apply(c, pending);
            batch.clear();
            // Each logs a failure itself.
            if (pending.mapping) save(mirror, path, logger);
            save_book(pending);
            lock.lock();
            through = covered;
            ++saves;
            saved.notify_all();
        }
        exited = true;
        saved.notify_all();
    }
};

MappingWriter::MappingWriter(std::filesystem::path path, const TicketMapping& current,
                             logging::LoggerPtr logger, SaveMappingFn save, PairBook book)
    : shared_(std::make_shared<Shared>()) {
    shared_->path = std::move(path);
    shared_->logger = std::move(logger);
    shared_->save = save ? std::move(save) : SaveMappingFn(save_mapping);
    shared_->mirror = current;
    shared_->book = std::move(book);
    std::error_code ec;
    shared_->journal_needs_rewrite =
        std::filesystem::exists(pair_journal_path(pair_book_path(shared_->path)), ec);
    std::thread([shared = shared_] {
        threads::run_guarded("mapping", [&shared] { shared->run(); });
        // A failure escaping the loop ends the saves; waiters stop waiting for them.
        std::lock_guard lock(shared->mutex);
        shared->exited = true;
        shared->saved.notify_all();
    }).detach();
}

MappingWriter::~MappingWriter() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->changed.notify_one();
    const auto wait_for = shared_->stalled ? std::chrono::milliseconds(0) : MAPPING_CLOSE_WAIT;
    shared_->saved.wait_for(lock, wait_for, [&] { return shared_->exited; });
}

void MappingWriter::store(const std::string& key, SlaveTicket ticket) {
    Change c;
    c.key = key;
    c.ticket = ticket;
    shared_->hand_over(std::move(c));
}

void MappingWriter::clear() {
    Change c;
    c.kind = Change::Kind::Clear;
    shared_->hand_over(std::move(c));
}

void MappingWriter::store_facts(const std::string& key, const PairFacts& facts) {
    Change c;
    c.kind = Change::Kind::Facts;
    c.key = key;
    c.facts = facts;
    shared_->hand_over(std::move(c));
}

void MappingWriter::master_closed(const std::string& key, double volume) {
    Change c;
    c.kind = Change::Kind::MasterClosed;
    c.key = key;
    c.volume = volume;
    shared_->hand_over(std::move(c));
}

void MappingWriter::not_copied(const std::string& key, const std::string& reason) {
    Change c;
    c.kind = Change::Kind::NotCopied;
    c.key = key;
    c.reason = reason;
    shared_->hand_over(std::move(c));
}

bool MappingWriter::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    // Once the disk has not answered, later waits (the destructor's too) do not wait again.
    if (shared_->stalled) timeout = std::chrono::milliseconds(0);
    const std::uint64_t target = shared_->handed_over;
    const bool done = shared_->saved.wait_for(lock, timeout, [&] {
        return shared_->through >= target || shared_->exited;
    }) && shared_->through >= target;
    if (!done) shared_->stalled = true;
    return done;
}

std::uint64_t MappingWriter::saves() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->saves;
}

}  // namespace copier::engine

#include "engine/mapping_writer.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_guard.h"

namespace copier::engine {

namespace {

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

    void apply(Change& c, bool& mapping_changed, bool& book_changed) {
        switch (c.kind) {
            case Change::Kind::Store:
                mirror.store(c.key, c.ticket);
                mapping_changed = true;
                return;
            case Change::Kind::Clear:
                mirror.clear();
                mapping_changed = true;
                // An empty book has nothing to clear on disk either.
                if (book.pairs() == 0 && book.not_copied_count() == 0) return;
                book.clear();
                break;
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
        book_changed = true;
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
            bool mapping_changed = false;
            bool book_changed = false;
            for (Change& c : batch) apply(c, mapping_changed, book_changed);
            batch.clear();
            // Each logs a failure itself.
            if (mapping_changed) save(mirror, path, logger);
            if (book_changed) save_pair_book(book, pair_book_path(path), logger);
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

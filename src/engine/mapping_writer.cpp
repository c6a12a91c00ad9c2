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
    bool clear = false;
    std::string key;
    SlaveTicket ticket = 0;
};

}  // namespace

// Shared with the thread, which may outlive the writer when a save never returns.
struct MappingWriter::Shared {
    std::filesystem::path path;
    logging::LoggerPtr logger;
    SaveMappingFn save;
    TicketMapping mirror;  // the writer thread's copy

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

    void run() {
        std::vector<Change> batch;
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty()) break;  // stopping, nothing left
            batch.swap(queue);
            const std::uint64_t covered = handed_over;
            lock.unlock();
            for (Change& c : batch) {
                if (c.clear) {
                    mirror.clear();
                } else {
                    mirror.store(c.key, c.ticket);
                }
            }
            batch.clear();
            save(mirror, path, logger);  // logs a failure itself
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
                             logging::LoggerPtr logger, SaveMappingFn save)
    : shared_(std::make_shared<Shared>()) {
    shared_->path = std::move(path);
    shared_->logger = std::move(logger);
    shared_->save = save ? std::move(save) : SaveMappingFn(_save_mapping);
    shared_->mirror = current;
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
    shared_->hand_over({false, key, ticket});
}

void MappingWriter::clear() {
    shared_->hand_over({true, {}, 0});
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

/*
 * Runs submitted jobs one by one on a single thread that the first enqueue() starts. A job's state
 * goes from queued to running when run() takes it and to done through finished(), or straight to
 * cancelled when shutdown() empties the lanes first. The queue mutex guards both lanes and the
 * shutdown and ended flags, while each job's own mutex guards its phase and notifications. join()
 * and join_for() belong after shutdown(), because run() returns only once that flag is set.
 */
#include "engine/terminal_worker.h"

#include <exception>

#include "core/errors.h"
#include "core/thread_guard.h"

namespace copier::engine {

namespace detail {

void JobStateBase::finished() {
    std::vector<std::function<void()>> notify;
    {
        std::lock_guard lock(mutex);
        // The phase and the list change under one lock, so a concurrent when_done() either gets
        // its callback into this swap or sees done and calls it itself.
        phase = Phase::done;
        notify.swap(on_done);
    }
    changed.notify_all();
    // Called with the mutex released, so a notification may poll the same job's future without
    // deadlock.
    for (auto& n : notify) n();
}

void JobStateBase::cancel() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex);
        phase = Phase::cancelled;
        dropped.swap(on_done);
    }
    changed.notify_all();
}

std::string current_failure_text() noexcept {
    try {
        // Rethrows the exception being handled, so this must run inside a catch block; with no
        // active exception a bare throw terminates the process.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace detail

TerminalWorker::TerminalWorker(std::string thread_name) : thread_name_(std::move(thread_name)) {}

TerminalWorker::~TerminalWorker() {
    shutdown();
    join();
}

void TerminalWorker::enqueue(Queued state, Lane lane) {
    {
        std::lock_guard lock(mutex_);
        if (shut_down_) throw RuntimeError("cannot schedule new jobs after shutdown");
        (lane == Lane::Front ? front_ : opens_).push_back(std::move(state));
        if (!thread_.joinable())
            thread_ = std::thread([this] {
                threads::run_guarded(thread_name_, [this] { run(); });
                {
                    // std::thread has no timed join, so join_for() waits for this flag instead.
                    std::lock_guard ended_lock(mutex_);
                    thread_ended_ = true;
                }
                ended_.notify_all();
            });
    }
    wake_.notify_one();
}

void TerminalWorker::shutdown() {
    std::deque<Queued> cancelled;
    {
        std::lock_guard lock(mutex_);
        if (shut_down_) return;
        shut_down_ = true;
        cancelled.swap(front_);
        for (Queued& q : opens_) cancelled.push_back(std::move(q));
        opens_.clear();
    }
    wake_.notify_all();
    for (Queued& q : cancelled) q->cancel();
}

void TerminalWorker::join() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // a job cannot wait for itself
        return;
    }
    thread_.join();
}

bool TerminalWorker::join_for(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return true;
    bool ended = false;
    {
        std::unique_lock lock(mutex_);
        ended = ended_.wait_for(lock, timeout, [this] { return thread_ended_; });
    }
    if (ended) {
        join();
        return true;
    }
    thread_.detach();
    return false;
}

bool TerminalWorker::is_shut_down() const {
    std::lock_guard lock(mutex_);
    return shut_down_;
}

std::size_t TerminalWorker::queued() const {
    std::lock_guard lock(mutex_);
    return front_.size() + opens_.size();
}

std::size_t TerminalWorker::queued_opens() const {
    std::lock_guard lock(mutex_);
    return opens_.size();
}

void TerminalWorker::run() {
    for (;;) {
        Queued next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return shut_down_ || !front_.empty() || !opens_.empty(); });
            // Jobs still queued at shutdown were cancelled there and never run.
            if (shut_down_) return;
            // The lane is chosen afresh for each job: with two OPENs queued, an exit submitted
            // during the first runs before the second.
            std::deque<Queued>& lane = front_.empty() ? opens_ : front_;
            next = std::move(lane.front());
            lane.pop_front();
            // The phase changes while the queue mutex is still held, so shutdown() finds a job
            // either in its lane or already running.
            std::lock_guard state_lock(next->mutex);
            next->phase = detail::JobStateBase::Phase::running;
        }
        next->run();
    }
}

}  // namespace copier::engine

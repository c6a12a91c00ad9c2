#include "engine/terminal_worker.h"

#include "core/errors.h"
#include "core/thread_guard.h"

#include <chrono>
#include <deque>
#include <vector>

namespace copier::engine {

struct JobFuture::State {
    enum class Phase { queued, running, done, cancelled };

    mutable std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::queued;
    std::optional<WorkResult> result;
    // Called on the worker thread right after the result is set.
    std::vector<std::function<void()>> on_done;

    void finish(WorkResult r) {
        std::vector<std::function<void()>> notify;
        {
            std::lock_guard lock(mutex);
            result = std::move(r);
            phase = Phase::done;
            notify.swap(on_done);
        }
        changed.notify_all();
        for (auto& n : notify) n();
    }
    void cancel() {
        std::vector<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex);
            phase = Phase::cancelled;
            dropped.swap(on_done);
        }
        changed.notify_all();
    }
};

std::optional<WorkResult> JobFuture::poll() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return state_->result;
}

bool JobFuture::done() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->phase == State::Phase::done;
}

bool JobFuture::cancelled() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->phase == State::Phase::cancelled;
}

bool JobFuture::wait_for(std::chrono::milliseconds timeout) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] {
        return state_->phase == State::Phase::done || state_->phase == State::Phase::cancelled;
    });
    return state_->phase == State::Phase::done;
}

WorkResult run_job(const TerminalJob& job) noexcept {
    try {
        return job();
    } catch (const std::exception& e) {
        return WorkResult::err(e.what());
    } catch (...) {
        return WorkResult::err("unknown exception");
    }
}

TerminalWorker::TerminalWorker(std::string thread_name) : thread_name_(std::move(thread_name)) {}

TerminalWorker::~TerminalWorker() {
    shutdown();
    join();
}

JobFuture TerminalWorker::submit(TerminalJob job, Lane lane) {
    auto state = std::make_shared<JobFuture::State>();
    {
        std::lock_guard lock(mutex_);
        if (shut_down_) throw RuntimeError("cannot schedule new jobs after shutdown");
        (lane == Lane::Front ? front_ : opens_).push_back({std::move(job), state});
        if (!thread_.joinable())
            thread_ = std::thread([this] {
                threads::run_guarded(thread_name_, [this] { run(); });
                {
                    std::lock_guard ended_lock(mutex_);
                    thread_ended_ = true;
                }
                ended_.notify_all();
            });
    }
    wake_.notify_one();
    return JobFuture(std::move(state));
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
    for (Queued& q : cancelled) q.state->cancel();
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
            std::deque<Queued>& lane = front_.empty() ? opens_ : front_;
            next = std::move(lane.front());
            lane.pop_front();
            std::lock_guard state_lock(next.state->mutex);
            next.state->phase = JobFuture::State::Phase::running;
        }
        const auto started = std::chrono::system_clock::now();
        WorkResult result = run_job(next.job);
        result.started = started;
        result.ended = std::chrono::system_clock::now();
        next.job = nullptr;  // the job's captures go on this thread, before the result is seen
        next.state->finish(std::move(result));
    }
}

bool JobFuture::when_done(std::function<void()> notify) const {
    if (!state_) return false;
    {
        std::lock_guard lock(state_->mutex);
        switch (state_->phase) {
            case State::Phase::cancelled:
                return false;
            case State::Phase::done:
                break;  // ended already: notified below, on this thread
            default:
                state_->on_done.push_back(std::move(notify));
                return true;
        }
    }
    notify();
    return true;
}

}  // namespace copier::engine

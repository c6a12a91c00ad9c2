#include "app/terminal_worker.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include "app/crash_handlers.h"
#include "app/ui_turns.h"
#include "core/errors.h"
#include "core/thread_guard.h"

#include <chrono>
#include <deque>
#include <vector>

namespace copier::app {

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

JobFuture TerminalWorker::submit(TerminalJob job) {
    auto state = std::make_shared<JobFuture::State>();
    {
        std::lock_guard lock(mutex_);
        if (shut_down_) throw RuntimeError("cannot schedule new jobs after shutdown");
        queue_.push_back({std::move(job), state});
        if (!thread_.joinable())
            thread_ =
                std::thread([this] { threads::run_guarded(thread_name_, [this] { run(); }); });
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
        cancelled.swap(queue_);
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

bool TerminalWorker::is_shut_down() const {
    std::lock_guard lock(mutex_);
    return shut_down_;
}

std::size_t TerminalWorker::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void TerminalWorker::run() {
    for (;;) {
        Queued next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return shut_down_ || !queue_.empty(); });
            // Jobs still queued at shutdown were cancelled there and never run.
            if (shut_down_) return;
            next = std::move(queue_.front());
            queue_.pop_front();
            std::lock_guard state_lock(next.state->mutex);
            next.state->phase = JobFuture::State::Phase::running;
        }
        WorkResult result = run_job(next.job);
        next.job = nullptr;  // the job's captures go on this thread, before the result is seen
        next.state->finish(std::move(result));
    }
}

namespace {

// Completions on their way to the UI thread, in the order they were handed over. One UI turn
// (ui_turns.h) drains them; a drain stops after COMPLETION_SLICE and queues the next turn, which
// comes after the events that arrived meanwhile and after a pump run waiting for its turn, so
// that the results of a burst of jobs never hold input and paint back for long, and a burst
// costs a few turns instead of one per job.
class CompletionMailbox {
  public:
    static CompletionMailbox& instance() {
        static auto* box = new CompletionMailbox;  // never destroyed: workers may outlive main
        return *box;
    }

    // Any thread.
    void deliver(std::function<void()> completion) {
        bool post = false;
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(completion));
            post = !drain_posted_;
            drain_posted_ = true;
        }
        if (post) post_drain();
    }

  private:
    static constexpr std::chrono::milliseconds COMPLETION_SLICE{4};

    void post_drain() {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            std::lock_guard lock(mutex_);
            drain_posted_ = false;
            return;
        }
        queue_ui_turn(nullptr, [this] { drain(); });
    }

    void drain() {
        const auto until = std::chrono::steady_clock::now() + COMPLETION_SLICE;
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty()) {
                    drain_posted_ = false;
                    return;
                }
                if (std::chrono::steady_clock::now() >= until) break;
                next = std::move(items_.front());
                items_.pop_front();
            }
            next();  // catches its own failures
        }
        post_drain();
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> items_;
    bool drain_posted_ = false;
};

}  // namespace

void on_job_done(QObject* ctx, const JobFuture& future,
                 std::function<void(const WorkResult&)> completion) {
    if (!future.valid()) return;
    // Made here, on the UI thread; the worker thread only moves it into the mailbox.
    QPointer<QObject> alive(ctx);
    std::function<void()> post = [alive = std::move(alive), future,
                                  completion = std::move(completion)]() mutable {
        CompletionMailbox::instance().deliver([alive = std::move(alive), future = std::move(future),
                                               completion = std::move(completion)] {
            if (alive.isNull()) return;
            std::optional<WorkResult> result;
            try {
                result = future.poll();
            } catch (...) {
            }
            if (!result) return;
            try {
                completion(*result);
            } catch (...) {
                report_ui_callback_failure(std::current_exception());
            }
        });
    };
    {
        std::lock_guard lock(future.state_->mutex);
        switch (future.state_->phase) {
            case JobFuture::State::Phase::cancelled:
                return;
            case JobFuture::State::Phase::done:
                break;  // ended already: handed over below
            default:
                future.state_->on_done.push_back(std::move(post));
                return;
        }
    }
    post();
}

}  // namespace copier::app

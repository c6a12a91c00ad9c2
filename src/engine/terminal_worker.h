#pragma once
// The terminal worker: one thread ("mt5") that runs every terminal job, one at a time, in
// submission order. The engine thread submits a job, gets a JobFuture back at once and never
// waits: when the job ends, its completion step reaches the engine thread through the engine's
// inbox (CopyEngine's submit).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace copier::engine {

// The outcome of one terminal job: the job's value, or the message of the failure that ended it.
template <class R>
struct JobResult {
    std::optional<R> value;  // nothing when the job failed
    std::string error;       // the failure's message text
    // When the worker started and ended the job (set by the worker, not by the job).
    std::chrono::system_clock::time_point started{};
    std::chrono::system_clock::time_point ended{};

    bool ok() const { return value.has_value(); }
};

// A unit of terminal work that answers an R. Everything it needs is captured when it is made, on
// the engine thread. A failure escaping it becomes a failed result with the failure's message.
template <class R>
using TerminalJob = std::function<R()>;

namespace detail {

// What the worker and the futures share of one job, whatever it answers.
struct JobStateBase {
    enum class Phase { queued, running, done, cancelled };

    virtual ~JobStateBase() = default;
    // On the worker: runs the job, keeps its result and notifies.
    virtual void run() noexcept = 0;
    void cancel();
    // After the result is kept: done, and the waiting notifications called.
    void finished();

    mutable std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::queued;
    // Called on the worker thread right after the result is kept.
    std::vector<std::function<void()>> on_done;
};

// The message of the failure being handled ("unknown exception" for one that is no exception).
std::string current_failure_text() noexcept;

template <class R>
struct JobState final : JobStateBase {
    explicit JobState(TerminalJob<R> j) : job(std::move(j)) {}
    void run() noexcept override {
        JobResult<R> r;
        r.started = std::chrono::system_clock::now();
        try {
            r.value.emplace(job());
        } catch (...) {
            r.value.reset();
            r.error = current_failure_text();
        }
        r.ended = std::chrono::system_clock::now();
        job = nullptr;  // the job's captures go on this thread, before the result is seen
        {
            std::lock_guard lock(mutex);
            result = std::move(r);
        }
        finished();
    }

    TerminalJob<R> job;
    std::optional<JobResult<R>> result;
};

}  // namespace detail

// The handle of one submitted job. Copies share the job's state; any thread may ask.
template <class R>
class JobFuture {
  public:
    JobFuture() = default;

    bool valid() const { return state_ != nullptr; }
    // The result when the job has run, without waiting; nothing while it is queued or running,
    // and nothing ever once it was cancelled.
    std::optional<JobResult<R>> poll() const {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return state_->result;
    }
    bool done() const { return phase_is(detail::JobStateBase::Phase::done); }
    // Cancelled by a shutdown before it started: it never runs.
    bool cancelled() const { return phase_is(detail::JobStateBase::Phase::cancelled); }
    // Waits up to `timeout` for the job to end or be cancelled; true when it has run. For
    // threads that may block (never the engine thread).
    bool wait_for(std::chrono::milliseconds timeout) const {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        using Phase = detail::JobStateBase::Phase;
        state_->changed.wait_for(lock, timeout, [&] {
            return state_->phase == Phase::done || state_->phase == Phase::cancelled;
        });
        return state_->phase == Phase::done;
    }
    // Calls `notify` once the job has run: on the worker thread as it ends, or at once on this
    // thread when it has ended already. False, and no call ever, when it was cancelled.
    bool when_done(std::function<void()> notify) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            switch (state_->phase) {
                case detail::JobStateBase::Phase::cancelled:
                    return false;
                case detail::JobStateBase::Phase::done:
                    break;  // ended already: notified below, on this thread
                default:
                    state_->on_done.push_back(std::move(notify));
                    return true;
            }
        }
        notify();
        return true;
    }

  private:
    friend class TerminalWorker;
    explicit JobFuture(std::shared_ptr<detail::JobState<R>> state) : state_(std::move(state)) {}
    bool phase_is(detail::JobStateBase::Phase phase) const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->phase == phase;
    }
    std::shared_ptr<detail::JobState<R>> state_;
};

// The worker's two queues. Jobs of the front lane (exits, the loss guard's reads and close_all,
// connections and checks) go ahead of OPENs still waiting, so that an exit or a guard's trip
// never waits behind a queue of new trades. Each lane keeps its own order; an exit that must
// follow its own OPEN goes into the OPEN lane behind it.
enum class Lane { Front, Opens };

class TerminalWorker {
  public:
    // The thread is started by the first submission and named `thread_name`.
    explicit TerminalWorker(std::string thread_name = "mt5");
    // Shuts down (cancelling queued jobs) and waits for a running job to return, so that the
    // process does not end in the middle of a terminal call.
    ~TerminalWorker();

    TerminalWorker(const TerminalWorker&) = delete;
    TerminalWorker& operator=(const TerminalWorker&) = delete;

    // Queues the job behind those waiting in its lane and returns its future at once. The job
    // answers a value of its own type. Throws copier::RuntimeError after shutdown.
    template <class F, class R = std::invoke_result_t<F&>>
    JobFuture<R> submit(F job, Lane lane = Lane::Front) {
        static_assert(!std::is_void_v<R>, "a terminal job answers a value");
        auto state = std::make_shared<detail::JobState<R>>(TerminalJob<R>(std::move(job)));
        enqueue(state, lane);
        return JobFuture<R>(std::move(state));
    }

    // Stops accepting jobs, cancels every job that has not started and returns without waiting
    // for the running one, which finishes and whose result nobody looks at.
    void shutdown();

    // After shutdown: waits for the running job to return and the thread to end.
    void join();
    // After shutdown: waits at most `timeout` for the running job; true when the thread ended
    // (and was joined). False: the thread was detached and still runs the job, so this object
    // must then be kept alive until the process ends.
    bool join_for(std::chrono::milliseconds timeout);

    bool is_shut_down() const;
    // Jobs waiting (not counting a running one), in both lanes and in the OPEN lane.
    std::size_t queued() const;
    std::size_t queued_opens() const;

  private:
    using Queued = std::shared_ptr<detail::JobStateBase>;

    void enqueue(Queued state, Lane lane);
    void run();

    const std::string thread_name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> front_;
    std::deque<Queued> opens_;
    bool shut_down_ = false;
    bool thread_ended_ = false;
    std::condition_variable ended_;
    std::thread thread_;
};

}  // namespace copier::engine

#pragma once
// The terminal worker: one thread ("mt5") that runs every terminal job, one at a time, in
// submission order. The UI thread submits a job, gets a JobFuture back at once and never waits:
// when the job ends, its completion step reaches the UI thread through a queued call
// (on_job_done).

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <chrono>

#include "core/json.h"

namespace copier::engine {

// The outcome of one terminal job: tag "ok" with the job's value, or tag "err" with the
// failure's message text.
struct WorkResult {
    std::string tag;
    json::Json value;
    std::string message;
    // When the worker started and ended the job (set by the worker, not by the job).
    std::chrono::system_clock::time_point started{};
    std::chrono::system_clock::time_point ended{};
    // What the job learnt beside its value, for the trade's record and never for its log line
    // (an OPEN's prices, a close's profit); null when nothing.
    json::Json detail;

    static WorkResult ok(json::Json value) { return {"ok", std::move(value), {}, {}, {}, {}}; }
    static WorkResult err(std::string message) {
        return {"err", nullptr, std::move(message), {}, {}, {}};
    }
    bool is_ok() const { return tag == "ok"; }
};

// A unit of terminal work. Everything it needs is captured when it is made, on the UI thread.
// A failure escaping it becomes an "err" result with the failure's message.
using TerminalJob = std::function<WorkResult()>;

// The handle of one submitted job. Copies share the job's state; any thread may ask.
class JobFuture {
  public:
    JobFuture() = default;

    bool valid() const { return state_ != nullptr; }
    // The result when the job has run, without waiting; nothing while it is queued or running,
    // and nothing ever once it was cancelled.
    std::optional<WorkResult> poll() const;
    bool done() const;
    // Cancelled by a shutdown before it started: it never runs.
    bool cancelled() const;
    // Waits up to `timeout` for the job to end or be cancelled; true when it has run. For
    // threads that may block (never the UI thread).
    bool wait_for(std::chrono::milliseconds timeout) const;
    // Calls `notify` once the job has run: on the worker thread as it ends, or at once on this
    // thread when it has ended already. False, and no call ever, when it was cancelled.
    bool when_done(std::function<void()> notify) const;

  private:
    friend class TerminalWorker;
    struct State;
    explicit JobFuture(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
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

    // Queues the job behind those waiting in its lane and returns its future at once. Throws
    // copier::RuntimeError after shutdown.
    JobFuture submit(TerminalJob job, Lane lane = Lane::Front);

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
    struct Queued {
        TerminalJob job;
        std::shared_ptr<JobFuture::State> state;
    };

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

// Runs `job` and turns a failure escaping it into an "err" result with the failure's message.
WorkResult run_job(const TerminalJob& job) noexcept;

}  // namespace copier::engine

#pragma once
// Asks the UI thread to run the hub pump as soon as it is free. The hub client's threads call
// request() for every frame or status they queue; at most one run is pending at a time, so a
// flood of frames costs one queued call, not one per frame.

#include <atomic>
#include <functional>
#include <mutex>

class QObject;

namespace copier::app {

class PumpWake {
  public:
    // `run` is called on `target`'s thread through a queued call.
    PumpWake(QObject* target, std::function<void()> run);

    PumpWake(const PumpWake&) = delete;
    PumpWake& operator=(const PumpWake&) = delete;

    // Any thread. Queues a run unless one is already pending.
    void request();
    // The UI thread, when a run starts: requests from now on queue the next run, so a frame
    // that arrives while the run drains the queue is never left waiting.
    void begin_run() { pending_.store(false, std::memory_order_release); }
    // The UI thread, before the target goes away: later requests do nothing.
    void detach();

    bool pending() const { return pending_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> pending_{false};
    std::mutex target_mutex_;  // held while posting, so that detach() waits for a post under way
    QObject* target_;
    std::function<void()> run_;
};

}  // namespace copier::app

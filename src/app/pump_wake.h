#pragma once
// Asks the UI thread to run the hub pump as soon as it is free. The hub client's threads call
// request() for every frame or status they queue; at most one run is queued or under way at a
// time, so a flood of frames costs one queued call per run, not one per frame.
//
// A run is a UI turn (ui_turns.h). A request made while a run is under way queues nothing: the
// run itself, when it ends, queues the next one if anything is still waiting. That turn then
// comes after the input, paint and other events that arrived during the run, so a burst hands
// the event loop back after every run instead of keeping a queued run always ahead of them.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace copier::app {

class PumpWake {
  public:
    // `run` is one run of the pump, called on `target`'s thread; `waiting` tells, on that
    // thread, whether anything is left for another run.
    PumpWake(QObject* target, std::function<void()> run, std::function<bool()> waiting);

    PumpWake(const PumpWake&) = delete;
    PumpWake& operator=(const PumpWake&) = delete;

    // Any thread. Queues a run unless one is already queued or under way.
    void request();
    // The target's thread (the safety-net timer): runs the pump now unless a run is already
    // queued. This run then takes the wake's place and queues the next one as a woken run
    // would.
    void run_now();
    // The target's thread, before the target goes away: later requests do nothing.
    void detach();

    // A run is queued or under way.
    bool pending() const { return pending_.load(std::memory_order_acquire); }

  private:
    // Runs the pump for the holder of pending_, then hands the flag back: requests from then on
    // queue the next run, and what arrived too late for this run gets one.
    void run_owned();

    std::atomic<bool> pending_{false};
    bool running_ = false;     // the target's thread only
    std::mutex target_mutex_;  // held while posting, so that detach() waits for a post under way
    QObject* target_;
    // Queued runs hold it weakly: one that comes after detach() or the wake's end does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::function<void()> run_;
    std::function<bool()> waiting_;
};

}  // namespace copier::app

#include "app/pump_wake.h"

#include "app/ui_turns.h"

namespace copier::app {

PumpWake::PumpWake(QObject* target, std::function<void()> run, std::function<bool()> waiting)
    : target_(target), run_(std::move(run)), waiting_(std::move(waiting)) {}

void PumpWake::request() {
    if (pending_.exchange(true, std::memory_order_acq_rel)) return;
    std::lock_guard lock(target_mutex_);
    if (target_ == nullptr) return;
    // A run still queued when the target is deleted, or this wake detached, is dropped.
    queue_ui_turn(target_, [this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) run_owned();
    });
}

void PumpWake::run_now() {
    // Inside a run (a modal dialog's loop): the pump runs nested, as it always has.
    if (running_) {
        run_();
        return;
    }
    // A queued run takes what is waiting; running here as well would put two runs ahead of
    // the events that arrive meanwhile.
    if (pending_.exchange(true, std::memory_order_acq_rel)) return;
    run_owned();
}

void PumpWake::run_owned() {
    struct HandBack {
        PumpWake& wake;
        ~HandBack() {
            wake.running_ = false;
            wake.pending_.store(false, std::memory_order_release);
            // A frame put while the flag was held found its request already answered; the
            // queues are checked after the flag is handed back, so that either this check or
            // that producer's next request sees it.
            try {
                if (wake.waiting_()) wake.request();
            } catch (...) {
                // The safety-net timer takes what is left.
            }
        }
    } hand_back{*this};
    running_ = true;
    run_();
}

void PumpWake::detach() {
    std::lock_guard lock(target_mutex_);
    target_ = nullptr;
    alive_.reset();
}

}  // namespace copier::app

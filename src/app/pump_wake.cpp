#include "app/pump_wake.h"

#include <QMetaObject>
#include <QObject>

namespace copier::app {

PumpWake::PumpWake(QObject* target, std::function<void()> run)
    : target_(target), run_(std::move(run)) {}

void PumpWake::request() {
    if (pending_.exchange(true, std::memory_order_acq_rel)) return;
    std::lock_guard lock(target_mutex_);
    if (target_ == nullptr) return;
    // Posted to the target: a call still queued when the target is deleted is dropped with it.
    QMetaObject::invokeMethod(target_, run_, Qt::QueuedConnection);
}

void PumpWake::detach() {
    std::lock_guard lock(target_mutex_);
    target_ = nullptr;
}

}  // namespace copier::app

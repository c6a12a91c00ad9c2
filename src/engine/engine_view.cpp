#include "engine/engine_view.h"

#include <utility>

namespace copier::engine {

void ViewOutbox::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void ViewOutbox::mark_pending(std::unique_lock<std::mutex>& lock) {
    if (pending_) return;
    pending_ = true;
    std::function<void()> wake = wake_;
    lock.unlock();
    if (wake) wake();
}

void ViewOutbox::set_state(const EngineState& state) {
    std::unique_lock lock(mutex_);
    if (state_ == state) return;
    state_ = state;
    mark_pending(lock);
}

void ViewOutbox::add_live_line(std::string line) {
    std::unique_lock lock(mutex_);
    live_.push_back(std::move(line));
    // The list shows no more than this; older lines of a burst would only be dropped there.
    if (live_.size() > max_live_) live_.pop_front();
    mark_pending(lock);
}

void ViewOutbox::add_notice(Notice notice) {
    std::unique_lock lock(mutex_);
    notices_.push_back(std::move(notice));
    mark_pending(lock);
}

void ViewOutbox::add_signal(SignalRecord record) {
    std::unique_lock lock(mutex_);
    // The result of a record still waiting here replaces it in place: the front sees each record
    // once per take, in arrival order. A burst can leave thousands waiting, hence the index.
    if (auto at = signal_at_.find(record.id); at != signal_at_.end()) {
        signals_[static_cast<std::size_t>(at->second - signals_base_)] = std::move(record);
        mark_pending(lock);
        return;
    }
    signal_at_[record.id] = signals_base_ + signals_.size();
    signals_.push_back(std::move(record));
    // Bounded like the live lines, but far wider: the list shows every signal's outcome.
    if (signals_.size() > max_signals_) {
        signal_at_.erase(signals_.front().id);
        signals_.pop_front();
        ++signals_base_;
    }
    mark_pending(lock);
}

void ViewOutbox::add_preview(PreviewAnswer answer) {
    std::unique_lock lock(mutex_);
    previews_.push_back(std::move(answer));
    mark_pending(lock);
}

void ViewOutbox::add_rules_save(RulesSaveAnswer answer) {
    std::unique_lock lock(mutex_);
    rules_saves_.push_back(std::move(answer));
    mark_pending(lock);
}

ViewBatch ViewOutbox::take() {
    std::lock_guard lock(mutex_);
    ViewBatch batch;
    batch.state = state_;
    batch.live_lines.assign(std::make_move_iterator(live_.begin()),
                            std::make_move_iterator(live_.end()));
    live_.clear();
    batch.notices = std::exchange(notices_, {});
    batch.signals.assign(std::make_move_iterator(signals_.begin()),
                         std::make_move_iterator(signals_.end()));
    signals_base_ += signals_.size();
    signals_.clear();
    signal_at_.clear();
    batch.previews = std::exchange(previews_, {});
    batch.rules_saves = std::exchange(rules_saves_, {});
    pending_ = false;
    return batch;
}

EngineState ViewOutbox::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace copier::engine

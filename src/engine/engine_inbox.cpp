/*
 * A queue under one mutex that carries frames, statuses, commands and completions from other
 * threads to the engine thread. Frames have a budget of count and cost: a producer waits in
 * put_frame until a take or a drop makes room, while the other kinds enter without waiting. The
 * two running totals must change with every frame that enters or leaves, or producers would stall
 * or overfill the queue. After close only completions are accepted.
 */
#include "engine/engine_inbox.h"

#include <algorithm>
#include <utility>

#include "engine/inbound_frames.h"

namespace copier::engine {

namespace {

// The single cost is compared first, so the unsigned subtraction cannot wrap and the sum is never
// formed. With a max_cost of 100 and 70 already queued, a cost of 40 fails, since 70 is above 60,
// and a cost of 30 fits.
bool frame_fits(std::size_t frames, std::size_t cost_so_far, std::size_t cost) {
    // A frame that alone exceeds the budget goes in once no frame waits: nothing is refused for
    // its size.
    if (frames == 0) return true;
    const InboundFrameLimits& limits = INBOUND_FRAME_LIMITS;
    return frames < limits.max_items && cost <= limits.max_cost &&
           cost_so_far <= limits.max_cost - cost;
}

// A waiting producer looks again this often, because still_wanted can turn false without anyone
// signalling room_.
constexpr std::chrono::milliseconds ROOM_RECHECK{50};

}  // namespace

bool EngineInbox::put_frame(std::uint64_t connection, json::Json frame,
                            const std::function<bool()>& still_wanted) {
    const std::size_t cost = frame_footprint(frame);
    // Taken before the wait for room, so time spent blocked here counts in the frame's age.
    const auto received = now_();
    {
        std::unique_lock lock(mutex_);
        while (!closed_ && !frame_fits(frames_, frame_cost_, cost)) {
            // Called with the mutex held, so the callback must be quick and must not call back
            // into the inbox.
            if (!still_wanted()) return false;
            room_.wait_for(lock, ROOM_RECHECK);
        }
        if (closed_ || !still_wanted()) return false;
        InboxItem item;
        item.kind = InboxItem::Kind::Frame;
        item.connection = connection;
        item.frame = std::move(frame);
        item.cost = cost;
        item.received = received;
        items_.push_back(std::move(item));
        ++frames_;
        frame_cost_ += cost;
    }
    ready_.notify_one();
    return true;
}

void EngineInbox::put(InboxItem item) {
    {
        std::lock_guard lock(mutex_);
        // A job that ends after the close still delivers its completion; other kinds are dropped
        // silently.
        if (closed_ && item.kind != InboxItem::Kind::Completion) return;
        items_.push_back(std::move(item));
    }
    ready_.notify_one();
}

void EngineInbox::put_status(std::uint64_t connection, std::string status) {
    InboxItem item;
    item.kind = InboxItem::Kind::Status;
    item.connection = connection;
    item.status = std::move(status);
    put(std::move(item));
}

void EngineInbox::put_command(std::function<void()> action) {
    InboxItem item;
    item.kind = InboxItem::Kind::Command;
    item.action = std::move(action);
    put(std::move(item));
}

void EngineInbox::put_completion(std::function<void()> action) {
    InboxItem item;
    item.kind = InboxItem::Kind::Completion;
    item.action = std::move(action);
    put(std::move(item));
}

std::vector<InboxItem> EngineInbox::take_run(std::chrono::steady_clock::time_point until,
                                             int max_statuses, int max_frames,
                                             std::size_t max_items) {
    std::vector<InboxItem> run;
    std::size_t frames_taken = 0;
    {
        std::unique_lock lock(mutex_);
        ready_.wait_until(lock, until, [this] { return !items_.empty() || woken_; });
        woken_ = false;
        int statuses = 0;
        int frames = 0;
        while (!items_.empty() && run.size() < max_items) {
            InboxItem& next = items_.front();
            // Reaching a limit ends the run instead of skipping the item, which keeps arrival
            // order across kinds. With max_frames at 1, the second frame stays at the front for
            // the next take, along with all that follows it.
            if (next.kind == InboxItem::Kind::Status && statuses++ >= max_statuses) break;
            if (next.kind == InboxItem::Kind::Frame) {
                if (frames++ >= max_frames) break;
                --frames_;
                frame_cost_ -= next.cost;
                ++frames_taken;
            }
            run.push_back(std::move(next));
            items_.pop_front();
        }
    }
    if (frames_taken > 0) room_.notify_all();
    return run;
}

// Takes commands and completions past the frames and statuses queued before them, which stay in
// order. The frame totals need no change, as no frame leaves. The result is empty after a timeout
// or a bare wake.
std::vector<InboxItem> EngineInbox::take_held_run(std::chrono::steady_clock::time_point until,
                                                  std::size_t max_items) {
    const auto takeable = [](const InboxItem& i) {
        return i.kind == InboxItem::Kind::Command || i.kind == InboxItem::Kind::Completion;
    };
    std::vector<InboxItem> run;
    std::unique_lock lock(mutex_);
    // Frames do not wake a held run: only what it takes does.
    ready_.wait_until(
        lock, until, [&] { return woken_ || std::any_of(items_.begin(), items_.end(), takeable); });
    woken_ = false;
    for (auto it = items_.begin(); it != items_.end() && run.size() < max_items;) {
        if (takeable(*it)) {
            run.push_back(std::move(*it));
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    return run;
}

std::size_t EngineInbox::drop_connection(std::uint64_t connection,
                                         std::vector<InboxItem>* dropped_frames) {
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        auto keep = std::stable_partition(items_.begin(), items_.end(), [&](const InboxItem& i) {
            const bool ours =
                (i.kind == InboxItem::Kind::Frame || i.kind == InboxItem::Kind::Status) &&
                i.connection == connection;
            return !ours;
        });
        for (auto it = keep; it != items_.end(); ++it) {
            if (it->kind != InboxItem::Kind::Frame) continue;
            ++dropped;
            --frames_;
            frame_cost_ -= it->cost;
            if (dropped_frames) dropped_frames->push_back(std::move(*it));
        }
        items_.erase(keep, items_.end());
    }
    // Wakes producers even when no frame was dropped: one blocked for this connection can then ask
    // still_wanted at once.
    room_.notify_all();
    return dropped;
}

std::size_t EngineInbox::close(std::vector<InboxItem>* dropped_frames) {
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        std::deque<InboxItem> kept;
        for (InboxItem& item : items_) {
            if (item.kind == InboxItem::Kind::Completion) {
                kept.push_back(std::move(item));
            } else if (item.kind == InboxItem::Kind::Frame) {
                ++dropped;
                if (dropped_frames) dropped_frames->push_back(std::move(item));
            }
        }
        // Only completions remain, so both frame totals go to zero. Discarded commands and
        // statuses are not counted in the answer.
        items_ = std::move(kept);
        frames_ = 0;
        frame_cost_ = 0;
    }
    room_.notify_all();
    ready_.notify_all();
    return dropped;
}

std::size_t EngineInbox::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::size_t EngineInbox::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

void EngineInbox::wake() {
    {
        std::lock_guard lock(mutex_);
        // The flag outlasts the call: a wake that comes before the engine thread waits makes its
        // next take return without waiting. Several wakes before that take count as one.
        woken_ = true;
    }
    ready_.notify_one();
}

}  // namespace copier::engine

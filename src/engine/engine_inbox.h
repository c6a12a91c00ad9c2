#pragma once
// The engine's one ordered queue: hub frames and statuses (tagged with the connection that
// delivered them), the front's commands and the completion steps of terminal jobs, in the order
// they arrived.
//
// Frames are bounded: when the hub sends faster than the engine takes, the receive thread waits
// for room (INBOUND_FRAME_LIMITS), so TCP holds the hub back and memory stays bounded. Commands,
// statuses and completions always go in: their producers must never wait for the engine.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "engine/hub_clock.h"

namespace copier::engine {

struct InboxItem {
    enum class Kind { Frame, Status, Command, Completion };
    Kind kind = Kind::Command;
    std::uint64_t connection = 0;  // Frame, Status
    json::Json frame;              // Frame
    std::string status;            // Status
    std::size_t cost = 0;          // Frame: its footprint
    // Frame: when the receive thread handed it over (the start of a copy's latency).
    std::chrono::system_clock::time_point received{};
    std::function<void()> action;  // Command, Completion
};

class EngineInbox {
  public:
    // `now` stamps each frame's arrival.
    explicit EngineInbox(WallNow now = system_wall_now) : now_(std::move(now)) {}

    // Frames: waits for room; gives up (false) once `still_wanted` answers false.
    bool put_frame(std::uint64_t connection, json::Json frame,
                   const std::function<bool()>& still_wanted);
    void put_status(std::uint64_t connection, std::string status);
    void put_command(std::function<void()> action);
    void put_completion(std::function<void()> action);

    // Waits until an item is there or `until` passes, then takes items in arrival order up to
    // the caps (a status or frame beyond its cap stays for the next run). Commands and
    // completions are not capped but a run takes at most `max_items` items in all.
    std::vector<InboxItem> take_run(std::chrono::steady_clock::time_point until, int max_statuses,
                                    int max_frames, std::size_t max_items = 1000);

    // While the terminal's queue of OPENs is full: waits like take_run, but takes only commands
    // and completions, wherever they wait. Frames stay where they are, and statuses with them
    // (a status must not overtake the frames of its session); a hub that goes on sending then
    // waits for room, so TCP holds it back.
    std::vector<InboxItem> take_held_run(std::chrono::steady_clock::time_point until,
                                         std::size_t max_items = 1000);

    // Removes the frames and statuses of `connection` that wait; answers how many frames.
    // The frames themselves go to `dropped` when given (their signals are recorded as dropped).
    std::size_t drop_connection(std::uint64_t connection,
                                std::vector<InboxItem>* dropped = nullptr);
    // For the close: removes every frame, status and command; completions stay (they carry the
    // results of terminal calls that were made). Answers how many frames were removed. Later
    // frames and commands are refused.
    std::size_t close(std::vector<InboxItem>* dropped = nullptr);

    std::size_t size() const;
    std::size_t frames() const;
    // Wakes a take_run that waits.
    void wake();

  private:
    void put(InboxItem item);

    const WallNow now_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<InboxItem> items_;
    std::size_t frames_ = 0;
    std::size_t frame_cost_ = 0;
    bool closed_ = false;
    bool woken_ = false;
};

}  // namespace copier::engine

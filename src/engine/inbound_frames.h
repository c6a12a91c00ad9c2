#pragma once
// The bound of the queue that carries hub frames from the receive thread to the engine thread.
//
// When the hub sends faster than the engine takes, the receive thread waits for room instead of
// queueing without end: it stops reading, the socket buffers fill and TCP holds the hub back.
// Memory stays bounded, no frame is lost and the frames keep their order. The bound is both a
// count (how far the engine can fall behind) and a byte budget (a hub may send frames of up to the
// frame limit each, whose parsed form is several times the wire size).

#include <cstddef>

#include "engine/hand_over_queue.h"
#include "core/json.h"

namespace copier::engine {

// 1,000 frames are five pump ticks of work; 16 MiB holds them at any realistic size.
inline constexpr HandOverLimits INBOUND_FRAME_LIMITS{1000, 16u * 1024 * 1024};

// The approximate heap bytes of a parsed frame: each value, each container's storage, each
// string that does not fit the in-place buffer, and an allocation overhead per heap block.
std::size_t frame_footprint(const json::Json& frame);

}  // namespace copier::engine

#pragma once
// Deadlines for test helpers that poll sockets and pipes.

#include <chrono>

namespace copier::testutil {

using DeadlineClock = std::chrono::steady_clock;

inline DeadlineClock::time_point deadline_after(double seconds) {
    return DeadlineClock::now() + std::chrono::duration_cast<DeadlineClock::duration>(
                                      std::chrono::duration<double>(seconds));
}

// Milliseconds left before the deadline (0 when past it).
inline int millis_left(DeadlineClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - DeadlineClock::now())
            .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace copier::testutil

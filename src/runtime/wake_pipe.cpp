/*
 * Empties the channel in 64-byte reads, until the end or nothing waiting.
 */
#include "runtime/wake_pipe.h"

namespace copier::runtime {

void WakePipe::drain() noexcept {
    char buf[64];
    while (read_some(buf, sizeof buf) > 0) {
    }
}

}  // namespace copier::runtime

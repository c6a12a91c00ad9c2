#include "runtime/stop_signals.h"

#include "transport/socket_platform.h"

namespace copier::runtime {

bool wait_for_stop(int timeout_ms) {
    namespace platform = transport::platform;
    // The byte stays in the channel: every later wait answers at once.
    platform::WaitEntry wait{stop_signal_handle(), platform::kReadable};
    const int n = platform::wait_sockets(&wait, 1, timeout_ms);
    return n > 0 && wait.revents != 0;
}

}  // namespace copier::runtime

/*
 * Carries bytes through a pipe whose write end blocks and whose read end does not, so write_all()
 * can wait for room while read_some() and drain() return at once.
 */
#include "runtime/wake_pipe.h"
#ifndef _WIN32

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace copier::runtime {

WakePipe::WakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
    read_ = fds[0];
    write_ = fds[1];
    // The read end never blocks: drain() and read_some() take only what is there.
    ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK);
}

WakePipe::~WakePipe() {
    close_write();
    if (read_ != transport::kInvalidSocket) ::close(read_);
}

void WakePipe::poke() noexcept {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(write_, &byte, 1);
    errno = saved;
}

bool WakePipe::write_all(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const long n = ::write(write_, data, size);
        // A signal that came before anything was written is no failure: the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A write may take only a part: of 10 bytes with 4 taken, the next round sends the last 6.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void WakePipe::close_write() noexcept {
    // The destructor calls this again after an explicit close, when the old descriptor number may
    // already belong to another file.
    if (write_ == transport::kInvalidSocket) return;
    ::close(write_);
    write_ = transport::kInvalidSocket;
}

long WakePipe::read_some(char* buffer, std::size_t size) noexcept {
    return ::read(read_, buffer, size);
}

}  // namespace copier::runtime

#endif

#include "transport/frame_codec.h"

#include "core/config.h"
#include "core/errors.h"
#include "transport/socket_platform.h"

namespace copier::transport {

namespace {

constexpr std::size_t kHeaderBytes = 4;

// A socket's send or receive time-out shows up as its own error code; everything else means the
// connection is unusable.
[[noreturn]] void throw_socket_error(int err) {
    if (platform::is_timeout(err)) throw TimeoutError("timed out");
    throw ConnectionError(platform::error_text(err));
}

// One read from a socket: the bytes that arrived, 0 at the peer's end; failures are thrown.
struct SocketReader {
    SocketHandle fd;
    std::size_t operator()(char* buf, std::size_t n) const {
        for (;;) {
            const long r = platform::receive_some(fd, buf, n);
            if (r >= 0) return static_cast<std::size_t>(r);
            if (const int err = platform::last_error(); !platform::is_interrupted(err)) {
                throw_socket_error(err);
            }
        }
    }
};

// Reads into buf until n bytes have arrived, each read asking for exactly the missing count.
// Returns fewer than n only when the stream ended.
template <class Reader>
std::size_t read_fully(const Reader& read_some, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const std::size_t r = read_some(buf + got, n - got);
        if (r == 0) break;
        got += r;
    }
    return got;
}

template <class Reader>
std::string read_exact(const Reader& read_some, std::size_t n) {
    std::string data(n, '\0');
    if (read_fully(read_some, data.data(), n) < n) throw ConnectionError("socket closed");
    return data;
}

// The body that follows a header already read. The length is judged before a single body byte
// is requested or any memory is set aside for it.
template <class Reader>
Json read_body(const Reader& read_some, const unsigned char header[kHeaderBytes]) {
    const std::uint32_t length = decode_length(header);
    if (length == 0 || length > config::MAX_FRAME_BYTES) {
        throw ValueError("invalid frame length: " + std::to_string(length));
    }
    return json::parse(read_exact(read_some, length));
}

template <class Reader>
std::optional<Json> read_frame_or_eof_from(const Reader& read_some) {
    unsigned char header[kHeaderBytes];
    const std::size_t got = read_fully(read_some, reinterpret_cast<char*>(header), kHeaderBytes);
    if (got == 0) return std::nullopt;
    if (got < kHeaderBytes) throw ConnectionError("socket closed");
    return read_body(read_some, header);
}

}  // namespace

std::uint32_t decode_length(const unsigned char header[4]) {
    return (static_cast<std::uint32_t>(header[0]) << 24) |
           (static_cast<std::uint32_t>(header[1]) << 16) |
           (static_cast<std::uint32_t>(header[2]) << 8) | static_cast<std::uint32_t>(header[3]);
}

std::string encode_frame(const Json& obj) {
    // The body is written straight after room for the header, so the frame is one buffer.
    std::string frame(kHeaderBytes, '\0');
    json::dump_compact(obj, frame);
    const std::size_t length = frame.size() - kHeaderBytes;
    if (length > config::MAX_FRAME_BYTES) {
        throw ValueError("frame too large: " + std::to_string(length) + " > " +
                         std::to_string(config::MAX_FRAME_BYTES));
    }
    frame[0] = static_cast<char>((length >> 24) & 0xFF);
    frame[1] = static_cast<char>((length >> 16) & 0xFF);
    frame[2] = static_cast<char>((length >> 8) & 0xFF);
    frame[3] = static_cast<char>(length & 0xFF);
    return frame;
}

void write_frame(SocketHandle sock, const Json& obj) {
    const std::string frame = encode_frame(obj);
    // Header and body leave together. A failure part-way leaves a cut frame on the stream;
    // the caller drops the connection on any send failure.
    const char* p = frame.data();
    std::size_t left = frame.size();
    while (left > 0) {
        const long w = platform::send_some(sock, p, left);
        if (w > 0) {
            p += w;
            left -= static_cast<std::size_t>(w);
        } else if (w == 0) {
            throw ConnectionError("socket closed");
        } else if (const int err = platform::last_error(); !platform::is_interrupted(err)) {
            throw_socket_error(err);
        }
    }
}

std::string read_exact_bytes(SocketHandle sock, std::size_t n) {
    return read_exact(SocketReader{sock}, n);
}

Json read_frame(SocketHandle sock) {
    const SocketReader read_some{sock};
    unsigned char header[kHeaderBytes];
    if (read_fully(read_some, reinterpret_cast<char*>(header), kHeaderBytes) < kHeaderBytes) {
        throw ConnectionError("socket closed");
    }
    return read_body(read_some, header);
}

std::optional<Json> recv_frame_or_eof(SocketHandle fd) {
    return read_frame_or_eof_from(SocketReader{fd});
}

std::optional<Json> read_frame_or_eof(const ReadSome& read_some) {
    return read_frame_or_eof_from(read_some);
}

}  // namespace copier::transport

#pragma once
// Length-prefixed JSON frames on a connected stream socket: a 4-byte big-endian body length,
// then the compact UTF-8 JSON body.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "transport/socket_io.h"

namespace copier::transport {

using Json = copier::json::Json;

// Encodes one frame (header + body) into a single buffer.
// Throws ValueError "frame too large: {length} > 2097152".
std::string encode_frame(const Json& obj);

// Writes one frame with a single write-everything call. Socket failures pass through as
// ConnectionError / TimeoutError ("timed out" when the socket's send time-out expires).
void write_frame(SocketHandle sock, const Json& obj);

// Reads exactly n bytes. ConnectionError "socket closed" when the peer closes; TimeoutError
// "timed out" when the socket's receive time-out expires.
std::string read_exact_bytes(SocketHandle sock, std::size_t n);

// Reads one frame; ValueError "invalid frame length: {length}" for 0 or over the limit,
// json::ParseError for a malformed body.
Json read_frame(SocketHandle sock);

// As read_frame, but a peer that closes before the first header byte (a clean end on a frame
// boundary) gives nothing instead of "socket closed".
std::optional<Json> recv_frame_or_eof(SocketHandle fd);

// One read from a byte stream: up to `n` bytes into `buf`, returning how many arrived (0 only at
// the end of the stream); failures are thrown.
using ReadSome = std::function<std::size_t(char* buf, std::size_t n)>;

// As recv_frame_or_eof, from any byte stream (a pipe or a file, say), with the same messages.
std::optional<Json> read_frame_or_eof(const ReadSome& read_some);

// Decodes the header bytes into the body length.
std::uint32_t decode_length(const unsigned char header[4]);

}  // namespace copier::transport

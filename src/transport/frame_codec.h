#pragma once
// Length-prefixed JSON frames on a connected stream socket: a 4-byte big-endian body length,
// then the compact UTF-8 JSON body.

#include <cstddef>
#include <string>

#include "core/json.h"

namespace copier::transport {

using Json = copier::json::Json;

// Encodes one frame (header + body) into a single buffer.
// Throws ValueError "frame too large: {length} > 2097152".
std::string encode_frame(const Json& obj);

// Writes one frame with a single write-everything call. Socket failures pass through as
// ConnectionError / TimeoutError.
void _send_frame(int sock, const Json& obj);

// Reads exactly n bytes. ConnectionError "socket closed" when the peer closes.
std::string _recv_exact(int sock, std::size_t n);

// Reads one frame; ValueError "invalid frame length: {length}" for 0 or over the limit,
// json::ParseError for a malformed body.
Json _recv_frame(int sock);

// Decodes the header bytes into the body length.
std::uint32_t decode_length(const unsigned char header[4]);

}  // namespace copier::transport

// Arbitrary bytes arriving on a hub connection: they go through a real socket pair into
// read_frame, frame after frame, until the reader refuses something or the stream ends. Every
// value it accepts must write back to a text that reads to the same value, in the wire and the
// file forms, and must have a log form.
//
// The first input byte picks the delivery: odd, the rest is one body sent behind a correct
// header (so the JSON reader sees every input); even, the rest is the raw stream, headers
// included. Seeds: the JSON suite with a leading 0x01, e.g.
//   mkdir -p corpus && for f in tests/testdata/json-parsing/*.json; do
//     (printf '\x01'; cat "$f") > "corpus/$(basename "$f")"; done
//   frame_reader_fuzz corpus -dict=fuzz/json.dict -max_total_time=600

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "transport/frame_codec.h"

namespace {

using copier::json::Json;
namespace json = copier::json;

// Unix stream sockets buffer a little over 200 KiB by default; larger inputs would block the
// single-threaded writer.
constexpr std::size_t kMaxStream = 128 * 1024;

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) std::abort();
        done += static_cast<std::size_t>(w);
    }
}

void check_round_trip(const Json& value) {
    // A value the reader accepted holds only valid UTF-8, so writing it cannot fail.
    const std::string text = json::dump_compact(value);
    if (json::dump_compact(json::parse(text)) != text) std::abort();
    if (json::dump_compact(json::parse(json::dump_file(value))) != text) std::abort();
    (void)json::text_form(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string stream;
    if (data[0] & 1) {
        const auto n = static_cast<std::uint32_t>(rest.size());
        stream = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
    }
    stream += rest;
    if (stream.size() > kMaxStream) return 0;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    write_all(fds[0], stream);
    ::shutdown(fds[0], SHUT_WR);
    for (;;) {
        try {
            check_round_trip(copier::transport::read_frame(fds[1]));
        } catch (const copier::ValueError&) {  // bad length
            break;
        } catch (const copier::ConnectionError&) {  // the stream ended
            break;
        } catch (const json::ParseError&) {  // malformed body
            break;
        }
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}

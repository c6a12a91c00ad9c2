/*
 * Checks the frame format over connected sockets: a four-byte big-endian body length, then the
 * JSON body in compact form. Tests send on end a of a SocketPair and read on end b. Raw bytes put
 * in with write_all produce states that write_frame would not, such as a false length, and
 * pending_bytes shows what is still unread. Most failures are compared by exception type and
 * message through failure_of. Tests that pass a frame of the largest size run a thread beside the
 * other end, because one thread alone could block on full socket buffers.
 */
#include "transport/frame_codec.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "core/config.h"
#include "core/errors.h"
#include "support/socket_pair.h"

namespace copier::transport {
namespace {

using json::parse;
using json::ParseError;
using testutil::pending_bytes;
using testutil::SocketPair;
using testutil::write_all;
constexpr std::uint32_t kMax = config::MAX_FRAME_BYTES;

// The length need not match the bytes that follow it. The most significant byte comes first: 10
// becomes 00 00 00 0A.
std::string header(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
            static_cast<char>(length >> 8), static_cast<char>(length)};
}

// An object whose compact body is exactly `body_bytes` long: {"p":"xx...x"}.
Json object_with_body_size(std::size_t body_bytes) {
    // The wrapping {"p":""} takes 8 bytes, so body_bytes must be at least 8; a smaller value would
    // wrap the unsigned subtraction. A request for 2097153 gives 2097145 x's.
    return Json::object({{"p", std::string(body_bytes - 8, 'x')}});
}

// The caller names E, and F is deduced. An exception of another type is not caught here, so it
// fails the test instead of passing for the expected one.
template <class E, class F>
std::string failure_of(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(FrameCodec, SendWritesHeaderAndCompactBodyInOneBuffer) {
    // Explicit lengths are needed because the headers contain zero bytes, at which a plain C
    // string would end. The first body has 16 bytes, hence 0x10.
    const std::pair<Json, std::string> cases[] = {
        {Json::object({{"event", "PING"}}),
         std::string("\x00\x00\x00\x10", 4) + R"({"event":"PING"})"},
        // 18 characters, 19 UTF-8 bytes: the length counts bytes.
        {Json::object({{"name", "versi\xC3\xB3n"}}),
         std::string("\x00\x00\x00\x13", 4) + "{\"name\":\"versi\xC3\xB3n\"}"},
        {Json::array({1, 2}), std::string("\x00\x00\x00\x05[1,2]", 9)},
    };
    for (const auto& [obj, bytes] : cases) {
        EXPECT_EQ(encode_frame(obj), bytes);
        SocketPair s;
        write_frame(s.a, obj);
        EXPECT_EQ(pending_bytes(s.b), bytes);
    }
}

TEST(FrameCodec, LimitCountsBodyBytesOnBothSides) {
    SocketPair s;
    const Json largest = object_with_body_size(kMax);
    // The frame may not fit in the socket buffers, so it is written beside the read; in one thread
    // the write could block for good.
    std::thread sender([&] { write_frame(s.a, largest); });
    EXPECT_TRUE(read_frame(s.b) == largest);  // (not EXPECT_EQ: 2 MiB in a failure message)
    sender.join();

    EXPECT_EQ(failure_of<ValueError>([&] { write_frame(s.a, object_with_body_size(kMax + 1)); }),
              "frame too large: 2097153 > 2097152");
    EXPECT_EQ(pending_bytes(s.b), "");  // nothing of the refused frame went out
}

TEST(FrameCodec, BadLengthIsRefusedBeforeTheBodyIsRead) {
    for (const std::uint32_t length : {0u, kMax + 1, 0xFFFFFFFFu}) {
        SocketPair s;
        write_all(s.a, header(length) + "[1]");
        EXPECT_EQ(failure_of<ValueError>([&] { read_frame(s.b); }),
                  "invalid frame length: " + std::to_string(length));
        EXPECT_EQ(pending_bytes(s.b), "[1]");
    }
}

TEST(FrameCodec, PeerClosingInsideAFrameIsSocketClosed) {
    // One stream ends after two of the four header bytes, the other after four of the ten
    // announced body bytes.
    const std::string cut_frames[] = {std::string("\x00\x00", 2), header(10) + R"({"a")"};
    for (const auto& bytes : cut_frames) {
        // recv_frame_or_eof reports an end between frames as an empty optional, but an end inside
        // a frame must fail in both readers.
        for (const bool or_eof : {false, true}) {
            SocketPair s;
            write_all(s.a, bytes);
            s.close_a();
            EXPECT_EQ(failure_of<ConnectionError>([&] {
                          if (or_eof) {
                              recv_frame_or_eof(s.b);
                          } else {
                              read_frame(s.b);
                          }
                      }),
                      "socket closed");
        }
    }
}

TEST(FrameCodec, FramesFollowOneAnotherUntilACleanEnd) {
    SocketPair s;
    write_frame(s.a, Json::object({{"event", "PING"}}));
    write_frame(s.a, Json::array({1, 2}));
    write_all(s.a, header(3) + "NaN");
    s.close_a();

    EXPECT_EQ(read_frame(s.b), Json::object({{"event", "PING"}}));
    EXPECT_EQ(recv_frame_or_eof(s.b), Json::array({1, 2}));  // any value, not only objects
    // NaN compares unequal to itself, so this value is tested by kind rather than with EXPECT_EQ.
    const Json nan = read_frame(s.b);
    EXPECT_TRUE(nan.is_number_float() && std::isnan(nan.get<double>()));
    EXPECT_EQ(recv_frame_or_eof(s.b), std::nullopt);
    EXPECT_EQ(failure_of<ConnectionError>([&] { read_frame(s.b); }), "socket closed");
}

TEST(FrameCodec, MalformedBodiesFailWithTheReadersMessage) {
    const std::string bodies[] = {"\xEF\xBB\xBF{}", "{\"a\":\"\xFF\"}", "{\"a\":1} x",
                                  "{\"a\":Inf}"};
    for (const auto& body : bodies) {
        SocketPair s;
        write_all(s.a, header(static_cast<std::uint32_t>(body.size())) + body);
        EXPECT_THROW(read_frame(s.b), ParseError) << body;
    }
}

TEST(FrameCodec, SocketTimeoutsBecomeTimeoutError) {
    SocketPair s;
    testutil::set_timeout_ms(s.b, true, 20);
    EXPECT_EQ(failure_of<TimeoutError>([&] { read_frame(s.b); }), "timed out");

    // Nobody reads b, so a frame larger than the socket buffers cannot leave.
    testutil::set_timeout_ms(s.a, false, 20);
    EXPECT_EQ(failure_of<TimeoutError>([&] { write_frame(s.a, object_with_body_size(kMax)); }),
              "timed out");
}

TEST(FrameCodec, WritingToAClosedPeerIsAConnectionError) {
    SocketPair s;
    s.close_b();
    // Without MSG_NOSIGNAL this would end the process with SIGPIPE. Over TCP (Windows) the
    // first write may still be taken before the peer's reset arrives; one of the next fails.
    std::string failure;
    // A write that succeeds resets failure to empty so that the loop goes on, for at most 50 tries
    // with 10 ms pauses, about half a second.
    for (int attempt = 0; attempt < 50 && failure.empty(); ++attempt) {
        failure = failure_of<ConnectionError>([&] {
            write_frame(s.a, Json::object({{"event", "PING"}}));
        });
        if (failure == "<no failure>") {
            failure.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_NE(failure, "");
}

#ifndef _WIN32
std::atomic<int> g_signals{0};
void count_signal(int) {
    ++g_signals;
}

// Signals that interrupt a blocked read or write (no SA_RESTART) must not break the frame.
TEST(FrameCodec, InterruptedCallsAreResumed) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    SocketPair s;
    const Json big = object_with_body_size(kMax);
    std::atomic<bool> done{false};
    Json received;
    std::string receive_failure;
    std::string send_failure;
    // Exceptions are turned into text inside the thread, since one that escaped would terminate
    // the process.
    std::thread receiver([&] {
        // Blocks first on an empty socket, then reads while the sender is held up.
        try {
            received = read_frame(s.b);
        } catch (const std::exception& e) {
            receive_failure = e.what();
            ::shutdown(s.b, SHUT_RDWR);  // lets the sender finish
        }
        // Set on success and failure alike, because the signalling loop below ends on nothing
        // else.
        done = true;
    });
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        try {
            write_frame(s.a, big);
        } catch (const std::exception& e) {
            send_failure = e.what();
            ::shutdown(s.a, SHUT_RDWR);  // lets the receiver finish
        }
    });
    const int before = g_signals;
    // Neither thread is joined before the loop ends, so both handles stay valid even if the sender
    // has already finished.
    while (!done) {
        ::pthread_kill(receiver.native_handle(), SIGUSR1);
        ::pthread_kill(sender.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Joining before the old handler is put back means that a late signal still meets
    // count_signal, not the default action, which ends the process.
    sender.join();
    receiver.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GT(g_signals - before, 2);
    EXPECT_EQ(send_failure, "");
    EXPECT_EQ(receive_failure, "");
    EXPECT_TRUE(received == big);
}
#endif

}  // namespace
}  // namespace copier::transport

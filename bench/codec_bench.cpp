// Cost of the wire form: encoding and decoding a typical OPEN frame and a 64 KiB frame, and one
// OPEN frame through a socket pair. `codec_bench --print-open-frame` prints the OPEN body, so
// that compare_cpython.py can time CPython's json module on the very same text.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "core/json.h"
#include "transport/frame_codec.h"

namespace {

using copier::json::Json;
namespace json = copier::json;
namespace transport = copier::transport;

Json open_frame() {
    Json frame;
    frame["version"] = 2;
    frame["event"] = "OPEN";
    frame["ts"] = "2024-01-31T09:05:00Z";
    frame["msg_id"] = "6f1c2a4e-8b7d-4c3e-9a2f-1d5e7b9c0a3f";
    frame["source"] = "MASTER";
    frame["session_id"] = "0b9e7d2c-3a4f-4e5d-8c6b-7a9f1e2d3c4b";
    frame["payload"] = {{"ticket", 51234567}, {"symbol", "EURUSD"}, {"side", "BUY"},
                        {"volume", 0.15},     {"sl", 1.0825},       {"tp", 1.0915},
                        {"magic", 777001}};
    return frame;
}

// A list of position records, as a hub might send a snapshot: just over 64 KiB of body.
Json large_frame() {
    Json frame;
    frame["version"] = 2;
    frame["event"] = "POSITIONS";
    Json positions = Json::array();
    for (int i = 0; json::dump_compact(frame).size() + 160 * positions.size() < 65536; ++i) {
        positions.push_back({{"ticket", 51234567 + i},
                             {"symbol", i % 2 ? "EURUSD" : "XAUUSD.m"},
                             {"side", i % 3 ? "BUY" : "SELL"},
                             {"volume", 0.01 * (i % 50 + 1)},
                             {"price_open", 1.08734 + i * 0.00001},
                             {"sl", 1.0825},
                             {"tp", 1.0915},
                             {"profit", -12.5 + i},
                             {"comment", "copie n\xC2\xB0" + std::to_string(i)}});
    }
    frame["payload"] = {{"positions", std::move(positions)}};
    return frame;
}

void run_encode(benchmark::State& state, const Json& frame) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string encoded = transport::encode_frame(frame);
        bytes += encoded.size();
        benchmark::DoNotOptimize(encoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void run_decode(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        Json value = json::parse(body);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_EncodeOpenFrame(benchmark::State& state) {
    run_encode(state, open_frame());
}
void BM_DecodeOpenFrame(benchmark::State& state) {
    run_decode(state, json::dump_compact(open_frame()));
}
void BM_EncodeDecodeOpenFrame(benchmark::State& state) {
    const Json frame = open_frame();
    for (auto _ : state) {
        const std::string encoded = transport::encode_frame(frame);
        Json value = json::parse(std::string_view(encoded).substr(4));
        benchmark::DoNotOptimize(value);
    }
}
// Building and freeing the OPEN frame's value without reading any text: a copy makes the same
// allocations as json::parse (one per container and per text value), and the destructor frees
// them. The part of the decoding time that no reader over this value type can avoid.
void BM_CopyOpenFrameValue(benchmark::State& state) {
    const Json frame = open_frame();
    for (auto _ : state) {
        Json copy = frame;
        benchmark::DoNotOptimize(copy);
    }
}
void BM_Encode64KiBFrame(benchmark::State& state) {
    run_encode(state, large_frame());
}
void BM_Decode64KiBFrame(benchmark::State& state) {
    run_decode(state, json::dump_compact(large_frame()));
}

// Send and receive through the kernel: what one frame costs the hub connection end to end.
void BM_SocketRoundTripOpenFrame(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const Json frame = open_frame();
    for (auto _ : state) {
        transport::write_frame(fds[0], frame);
        Json value = transport::read_frame(fds[1]);
        benchmark::DoNotOptimize(value);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

BENCHMARK(BM_EncodeOpenFrame);
BENCHMARK(BM_DecodeOpenFrame);
BENCHMARK(BM_EncodeDecodeOpenFrame);
BENCHMARK(BM_CopyOpenFrameValue);
BENCHMARK(BM_Encode64KiBFrame);
BENCHMARK(BM_Decode64KiBFrame);
BENCHMARK(BM_SocketRoundTripOpenFrame);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--print-open-frame") {
        const std::string body = json::dump_compact(open_frame());
        std::fwrite(body.data(), 1, body.size(), stdout);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

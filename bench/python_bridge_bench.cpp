// What the Python bridge adds to a terminal call: order_send and positions_get through the
// embedded interpreter and the stand-in package (C++ -> Python -> stand-in -> C++), beside the
// same calls on the simulator. Both terminals hold one open EURUSD position; order_send moves
// its SL/TP, so every call does the same work.
//
// Needs the stand-in on the module path: the program adds tests/python to PYTHONPATH itself.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "mt5/python_terminal.h"
#include "mt5/sim_terminal.h"

namespace {

using copier::mt5::Json;
using copier::mt5::PythonTerminal;
using copier::mt5::SimTerminal;
using copier::mt5::TerminalLibrary;

const Json OPEN_REQUEST{{"action", 1},        {"symbol", "EURUSD"}, {"volume", 0.1},
                        {"type", 0},          {"price", 1.0852},    {"sl", 0.0},
                        {"tp", 0.0},          {"deviation", 50},    {"magic", 7},
                        {"comment", "bench"}, {"type_time", 0},     {"type_filling", 1}};

// Attaches and opens the one position; answers its ticket.
std::uint64_t prepare(TerminalLibrary& terminal) {
    if (!terminal.initialize(std::nullopt)) throw std::runtime_error("initialize failed");
    const auto result = terminal.order_send(OPEN_REQUEST);
    if (!result || (*result)["retcode"] != 10009) throw std::runtime_error("open failed");
    return (*result)["order"].get<std::uint64_t>();
}

struct Terminals {
    std::shared_ptr<SimTerminal> sim = std::make_shared<SimTerminal>();
    std::shared_ptr<PythonTerminal> python;
    std::uint64_t sim_ticket = 0;
    std::uint64_t python_ticket = 0;

    Terminals() {
        setenv("PYTHONPATH", COPIER_SOURCE_DIR "/tests/python", 1);
        python = PythonTerminal::load();
        python->call("_record_requests", Json::array({false}));
        sim_ticket = prepare(*sim);
        python_ticket = prepare(*python);
    }
};

Terminals& terminals() {
    static Terminals t;
    return t;
}

Json sltp_request(std::uint64_t ticket) {
    return Json{{"action", 6},
                {"position", ticket},
                {"sl", 1.05},
                {"tp", 1.25},
                {"comment", "MT5_COPIER_MODIFY"}};
}

void order_send(benchmark::State& state, TerminalLibrary& terminal, std::uint64_t ticket,
                SimTerminal* keeps_requests = nullptr) {
    const Json request = sltp_request(ticket);
    std::size_t calls = 0;
    for (auto _ : state) {
        auto result = terminal.order_send(request);
        benchmark::DoNotOptimize(result);
        // The simulator keeps every request; without a clear-out memory would grow by the
        // million.
        if (keeps_requests && ++calls % 4096 == 0) {
            state.PauseTiming();
            keeps_requests->clear_requests();
            state.ResumeTiming();
        }
    }
}

void positions_get(benchmark::State& state, TerminalLibrary& terminal) {
    for (auto _ : state) {
        auto positions = terminal.positions_get(std::nullopt);
        if (!positions || positions->size() != 1) state.SkipWithError("expected one position");
        benchmark::DoNotOptimize(positions);
    }
}

void BM_OrderSendSim(benchmark::State& state) {
    order_send(state, *terminals().sim, terminals().sim_ticket, terminals().sim.get());
}
void BM_OrderSendPython(benchmark::State& state) {
    order_send(state, *terminals().python, terminals().python_ticket);
}
void BM_PositionsGetSim(benchmark::State& state) {
    positions_get(state, *terminals().sim);
}
void BM_PositionsGetPython(benchmark::State& state) {
    positions_get(state, *terminals().python);
}

BENCHMARK(BM_OrderSendSim)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderSendPython)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PositionsGetSim)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PositionsGetPython)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

/*
 * Builds the list of timed frames that a connection replays, from JSON lines or from a fixed
 * sample. load_script() opens the file and hands the stream to parse_script(), which passes each
 * non-blank line to parse_step() and puts the line number in front of the message of whatever that
 * throws. No partial script comes back: one bad line discards the steps read before it.
 */
#include "hub_script.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace demo_hub {

namespace {

ScriptStep parse_step(const std::string& line) {
    const Json step = copier::json::parse(line);
    if (!step.is_object()) throw std::runtime_error("not an object");
    const Json* delay = copier::json::member(step, "delay_ms");
    const Json* frame = copier::json::member(step, "frame");
    // The type is tested before the value is read, so 1.5 and "100" are refused with this same
    // message; 0 passes.
    if (!delay || !delay->is_number_integer() || delay->get<std::int64_t>() < 0) {
        throw std::runtime_error("delay_ms must be a whole number of milliseconds, 0 or more");
    }
    if (!frame || !frame->is_object()) throw std::runtime_error("frame must be an object");
    return ScriptStep{delay->get<std::int64_t>(), *frame};
}

// One sample step, the event's fields in the payload.
ScriptStep step(std::int64_t delay_ms, const char* event, Json payload) {
    Json frame = Json::object();
    frame["version"] = 2;
    frame["event"] = event;
    frame["source"] = "MASTER";
    frame["payload"] = std::move(payload);
    return ScriptStep{delay_ms, std::move(frame)};
}

}  // namespace

std::vector<ScriptStep> parse_script(std::istream& in) {
    std::vector<ScriptStep> steps;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        try {
            steps.push_back(parse_step(line));
        } catch (const std::exception& e) {
            throw std::runtime_error("script line " + std::to_string(number) + ": " + e.what());
        }
    }
    return steps;
}

std::vector<ScriptStep> load_script(const std::string& path) {
    // Binary mode leaves CR LF line ends alone on every platform; parse_script() takes the CR off.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open script " + path);
    return parse_script(in);
}

std::vector<ScriptStep> sample_script() {
    // The delays add up: the first frame is due after 1 s and six more follow 3 s apart, the last
    // about 19 s into the replay.
    return {
        step(1000, "OPEN",
             {{"ticket", 50001},
              {"symbol", "EURUSD"},
              {"side", "BUY"},
              {"volume", 0.1},
              {"sl", 1.08},
              {"tp", 1.1}}),
        step(3000, "OPEN",
             {{"ticket", 50002},
              {"symbol", "XAUUSD"},
              {"side", "SELL"},
              {"volume", 0.05},
              {"sl", 2450.0},
              {"tp", 2380.0}}),
        step(3000, "MODIFY", {{"ticket", 50001}, {"sl", 1.085}, {"tp", 1.105}}),
        step(3000, "BE", {{"ticket", 50002}}),
        step(3000, "PARTIAL_CLOSE", {{"ticket", 50001}, {"volume", 0.05}}),
        step(3000, "CLOSE", {{"ticket", 50001}}),
        step(3000, "CLOSE", {{"ticket", 50002}}),
    };
}

}  // namespace demo_hub

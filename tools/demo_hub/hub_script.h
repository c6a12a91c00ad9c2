#pragma once
// The frames the demo hub replays to each accepted client: a JSON-lines script file, or a
// built-in sample master session.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "core/json.h"

namespace demo_hub {

using Json = copier::json::Json;

struct ScriptStep {
    std::int64_t delay_ms = 0;  // wait before sending, counted from the previous step
    Json frame;                 // sent exactly as written
};

// Reads one step per line: {"delay_ms": N, "frame": {...}}. Blank lines are skipped.
// Throws std::runtime_error naming the line of the first bad step.
std::vector<ScriptStep> parse_script(std::istream& in);
std::vector<ScriptStep> load_script(const std::string& path);

// A master session a few seconds apart: two positions opened on EURUSD and XAUUSD, an SL/TP
// change, a break-even, a partial close and the two closes.
std::vector<ScriptStep> sample_script();

}  // namespace demo_hub

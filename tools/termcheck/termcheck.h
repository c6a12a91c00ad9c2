#pragma once
// termcheck: whether this machine is ready to copy trades onto a real terminal, through the same
// Python bridge and terminal adapter the application uses.

#include <optional>
#include <ostream>
#include <string>

namespace copier::termcheck {

// Prints what it finds to `out`, one fact a line, and the verdict last. 0 when everything
// copying needs is there, 1 otherwise.
int run(const std::optional<std::string>& terminal_path, std::ostream& out);

}  // namespace copier::termcheck

#pragma once
// hubcat's connect mode: talks to a hub the way the application does.
//
//   hubcat HOST PORT [--token TOKEN] [--source TEXT] [--no-reconnect] [--exit-on-eof]

#include <string>
#include <vector>

namespace copier::hubcat {

// `args` are the command-line arguments after the program name, starting with HOST and PORT.
// Returns the process exit code: 0 after a requested end, 1 when the client stopped on its own
// (--no-reconnect), 2 for bad arguments.
int run_connect(const std::vector<std::string>& args);

}  // namespace copier::hubcat

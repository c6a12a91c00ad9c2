#pragma once
// SIGINT and SIGTERM for the command-line tools: the handler only writes a byte to a pipe, so a
// poll loop can wait for a stop request beside its sockets. SIGPIPE is ignored, so a peer that
// goes away shows up as a failed write instead of ending the process.

namespace copier::tools {

// Installs the handlers once; throws std::runtime_error when the pipe cannot be made.
void install_signal_handlers();

// The descriptor that becomes readable after SIGINT or SIGTERM.
int signal_pipe_fd();

}  // namespace copier::tools

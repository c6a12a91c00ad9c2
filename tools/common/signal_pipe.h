#pragma once
// Stop requests for the command-line tools, as something a socket wait can watch beside its
// sockets. POSIX: SIGINT and SIGTERM, whose handler only writes a byte to a pipe; SIGPIPE is
// ignored, so a peer that goes away shows up as a failed write instead of ending the process.
// Windows has no SIGTERM: Ctrl+C, Ctrl+Break and closing the console ask for a stop, and so does
// setting the event named by stop_event_name(the tool's process id), which lets a script or a
// test stop a tool that has no console of its own.

#include <string>

#include "transport/socket_io.h"

namespace copier::tools {

// Installs the handlers once; throws std::runtime_error when the pipe cannot be made.
void install_signal_handlers();

// Becomes readable once a stop was requested.
copier::transport::SocketHandle signal_pipe_fd();

#ifdef _WIN32
// "Local\\copier-tool-stop-<pid>".
std::wstring stop_event_name(unsigned long pid);
#endif

}  // namespace copier::tools

#pragma once
// Stop requests, as something a socket wait can watch beside its sockets: the headless copier
// and the command-line tools wait on them. POSIX: SIGINT, SIGTERM and SIGHUP (the terminal
// window that started the program was closed), whose handler only writes a byte to a pipe;
// SIGPIPE is ignored, so a peer that goes away shows up as a failed write instead of ending the
// process. Windows has no such signals: Ctrl+C, Ctrl+Break and closing the console ask for a
// stop, and so does setting the event named by stop_event_name(the process id), which lets a
// script or a test stop a program that has no console of its own.

#include <string>

#include "transport/socket_io.h"

namespace copier::runtime {

// Installs the handlers once; throws std::runtime_error when the pipe cannot be made.
void install_stop_signals();

// Becomes readable once a stop was requested.
transport::SocketHandle stop_signal_handle();

// Waits up to `timeout_ms` for a stop request; true once one came (and from then on).
bool wait_for_stop(int timeout_ms);

#ifdef _WIN32
// "Local\\copier-tool-stop-<pid>".
std::wstring stop_event_name(unsigned long pid);
#endif

}  // namespace copier::runtime

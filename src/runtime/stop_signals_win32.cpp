/*
 * Funnels console events and a named event into one WakePipe, whose read end a socket wait can
 * watch. Windows runs the console handler on a thread of its own and a detached thread waits for
 * the event, so both do no more than poke the channel.
 */
#include "runtime/stop_signals.h"
#ifdef _WIN32

#include <winsock2.h>
// after winsock2.h
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "runtime/wake_pipe.h"

namespace copier::runtime {
namespace {

// Made once and never freed: a console handler may still run while the process ends.
WakePipe* g_stop = nullptr;

void request_stop() {
    g_stop->poke();
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            request_stop();
            return TRUE;
        default:
            // FALSE hands the event on to the next handler in the process.
            return FALSE;
    }
}

}  // namespace

std::wstring stop_event_name(unsigned long pid) {
    return L"Local\\copier-tool-stop-" + std::to_wstring(pid);
}

void install_stop_signals() {
    if (g_stop != nullptr) return;
    // Made before the thread and the console handler exist, as request_stop() uses it without a
    // null check.
    g_stop = new WakePipe();

    const HANDLE stop_event =
        ::CreateEventW(nullptr, TRUE, FALSE, stop_event_name(::GetCurrentProcessId()).c_str());
    if (stop_event == nullptr) throw std::runtime_error("cannot create the stop event");
    // Detached because the wait may never end; the event's handle stays open for it.
    std::thread([stop_event] {
        if (::WaitForSingleObject(stop_event, INFINITE) == WAIT_OBJECT_0) request_stop();
    }).detach();
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

transport::SocketHandle stop_signal_handle() {
    return g_stop != nullptr ? g_stop->read_end() : transport::kInvalidSocket;
}

}  // namespace copier::runtime

#endif

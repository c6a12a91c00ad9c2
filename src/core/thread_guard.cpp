/*
 * Runs thread bodies so that an escaping exception reaches one process-wide handler instead of
 * ending the process. run_guarded names the thread, calls the body and passes a failure to the
 * installed handler, or to default_handler when there is none. The handler is shared by all
 * threads and is touched only under handler_mutex.
 */
#include "core/thread_guard.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "core/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace copier::threads {

namespace {

std::mutex handler_mutex;
// Guarded by handler_mutex; null means default_handler. Being shared, a handler that is replaced
// during a call lives until that call ends.
std::shared_ptr<const FailureHandler> installed_handler;

void default_handler(std::exception_ptr e) {
    const std::string text = "thread_exception:\n" + format_trace(e) + "\n";
    std::fputs(text.c_str(), stderr);
}

}  // namespace

void set_failure_handler(FailureHandler handler) {
    auto next = handler ? std::make_shared<const FailureHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(handler_mutex);
    installed_handler = std::move(next);
}

void set_current_thread_name(std::string_view name) {
#ifdef _WIN32
    // Looked up at run time: older systems and some SDK headers lack SetThreadDescription.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up once, on the first call; later calls reuse the result, null included.
    static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description == nullptr) return;
    const std::wstring wide(name.begin(), name.end());  // thread names are ASCII
    set_description(::GetCurrentThread(), wide.c_str());
#else
    // Linux keeps at most 15 characters and refuses longer names outright.
    const std::string cut(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), cut.c_str());
#endif
}

void run_guarded(std::string_view thread_name, const std::function<void()>& body) noexcept {
    try {
        // Inside the try because naming builds strings and may throw, which would terminate the
        // process in a noexcept function.
        if (!thread_name.empty()) set_current_thread_name(thread_name);
        body();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        try {
            std::shared_ptr<const FailureHandler> handler;
            {
                std::lock_guard lock(handler_mutex);
                // Only the pointer is copied under the lock. The handler runs without it, so it
                // may itself call set_failure_handler without a deadlock.
                handler = installed_handler;
            }
            if (handler)
                (*handler)(failure);
            else
                default_handler(failure);
        } catch (...) {
        }
    }
}

}  // namespace copier::threads

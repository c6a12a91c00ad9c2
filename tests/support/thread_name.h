#pragma once
// The calling thread's name as threads::set_current_thread_name gave it: the thread description
// on Windows, the pthread name elsewhere.

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace copier::testutil {

inline std::string current_thread_name() {
#ifdef _WIN32
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR wide = nullptr;
    if (get_description == nullptr || FAILED(get_description(::GetCurrentThread(), &wide)))
        return {};
    std::string name;
    for (const wchar_t* c = wide; *c != 0; ++c) name += static_cast<char>(*c);  // ASCII names
    ::LocalFree(wide);
    return name;
#else
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
#endif
}

}  // namespace copier::testutil

/*
 * Launches a child program with its output captured through a pipe, finds Python executables
 * through the system search and the registry, and loads DLLs, all with the Win32 API. Strings are
 * UTF-8 at the interface and UTF-16 inside, so paths and arguments pass through the two converters
 * on the way in and out. A run creates the pipe, builds one quoted command line, starts the
 * process, closes the parent's write end and then polls for output until the pipe breaks or the
 * time is up. The functions share no state.
 */
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>

#include "mt5/python_host.h"

namespace copier::mt5::python {

namespace {

// Converts in two calls: the first measures, the second fills. Empty text returns early because
// the API treats a zero length as an error; the explicit length also means no terminator is
// counted in the result.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::string last_error_text(DWORD code) {
    char* buffer = nullptr;
    // The system allocates the message buffer, which is why it is released with LocalFree. Inserts
    // are ignored because no arguments are supplied for them. If no message exists for the code,
    // the text falls back to the number, such as "error 5".
    FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = buffer ? buffer : "error " + std::to_string(code);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// One argument quoted the way the C runtime splits a command line.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only in front of a quote, so they are held back until the next
        // character is known. Before a quote they are doubled and one more escapes the quote: one
        // backslash and a quote become three backslashes and a quote. Before other characters they
        // are copied unchanged.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes are doubled because the closing quote follows them; a directory ending
    // in one backslash would otherwise escape that quote and swallow the next argument.
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// Reads a string value from the given registry view; a null value name reads the key's default
// value. A missing key, a type other than REG_SZ or text too long for the buffer gives nothing.
std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* value,
                                          REGSAM view) {
    HKEY handle;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    wchar_t buffer[MAX_PATH * 2];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    const LONG rc =
        RegQueryValueExW(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(handle);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // The size is in bytes and the stored text may lack a terminator, so the scan is bounded by
    // the characters actually received.
    return std::wstring(buffer, wcsnlen(buffer, size / sizeof(wchar_t)));
}

}  // namespace

ChildOutput run_child(const std::string& program, const std::vector<std::string>& args,
                      int timeout_ms) {
    ChildOutput out;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        out.failure = last_error_text(GetLastError());
        return out;
    }
    // Only the write end may be inherited; the child has no use for the read end.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    std::wstring command = quoted(wide(program));
    for (const auto& a : args) command += L" " + quoted(wide(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    const std::wstring exe = wide(program);
    // The executable is passed separately from the command line, so its path is used as given,
    // without a PATH search. The command line must be a writable buffer, hence data() on a
    // non-const string.
    const BOOL created = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    // Without this the pipe would keep a writer in this process, and the peek below would never
    // fail to signal the child's end.
    CloseHandle(write_end);
    if (!created) {
        out.failure = last_error_text(GetLastError());
        CloseHandle(read_end);
        return out;
    }
    out.started = true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[4096];
    for (;;) {
        DWORD available = 0;
        // ReadFile on an empty pipe blocks with no time limit, so the loop peeks first and reads
        // only when bytes are waiting.
        if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) {
            out.finished = true;  // the child closed its end
            break;
        }
        if (available > 0) {
            DWORD n = 0;
            if (!ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) || n == 0) {
                out.finished = true;
                break;
            }
            out.output.append(buffer, n);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        Sleep(10);
    }
    if (!out.finished) TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    // The code is filled in after a forced end too, so finished has to be checked before it is
    // trusted as the program's own result.
    out.exit_code = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(read_end);
    return out;
}

std::optional<std::string> find_on_path(const std::string& name) {
    wchar_t buffer[MAX_PATH * 2];
    const std::wstring file = wide(name);
    // The extension is added only when the name has none, so "python" is looked up as python.exe.
    const DWORD n = SearchPathW(nullptr, file.c_str(), L".exe", MAX_PATH * 2, buffer, nullptr);
    // Zero means not found. A result that fits is the length without the terminator; one at or
    // above the buffer size means the path did not fit.
    if (n == 0 || n >= MAX_PATH * 2) return std::nullopt;
    return narrow(std::wstring(buffer, n));
}

std::vector<std::string> registered_pythons() {
    // (major, minor, user first, path): sorted newest first, the user's before the machine's.
    std::vector<std::tuple<int, int, int, std::string>> found;
    const std::pair<HKEY, int> roots[] = {{HKEY_CURRENT_USER, 0}, {HKEY_LOCAL_MACHINE, 1}};
    // 64-bit and 32-bit installations can register under separate views, so both are read whatever
    // the bitness of this process.
    const REGSAM views[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
    const std::wstring core = L"Software\\Python\\PythonCore";
    for (const auto& [root, order] : roots) {
        for (const REGSAM view : views) {
            HKEY handle;
            if (RegOpenKeyExW(root, core.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) {
                continue;
            }
            wchar_t tag[256];
            for (DWORD i = 0;; ++i) {
                // The call overwrites size with the length of the name, so it must be reset to the
                // full capacity for each key.
                DWORD size = 256;
                if (RegEnumKeyExW(handle, i, tag, &size, nullptr, nullptr, nullptr, nullptr) !=
                    ERROR_SUCCESS) {
                    break;
                }
                int major = 0, minor = 0;
                // Only the start of the key name has to match, so "3.11-32" counts as 3.11, while
                // a name without two numbers is skipped.
                if (swscanf(tag, L"%d.%d", &major, &minor) != 2) continue;
                if (major != 3 || minor < 8) continue;
                const std::wstring install = core + L"\\" + tag + L"\\InstallPath";
                auto exe = registry_text(root, install, L"ExecutablePath", view);
                if (!exe) {
                    // With no ExecutablePath value, the path is built from the key's default
                    // value, the install directory: C:\Py312 becomes C:\Py312\python.exe.
                    auto dir = registry_text(root, install, nullptr, view);
                    if (!dir) continue;
                    if (!dir->empty() && dir->back() != L'\\') dir->push_back(L'\\');
                    exe = *dir + L"python.exe";
                }
                // Negated numbers make the ascending sort put the newest first: 3.12 gives -12 and
                // 3.9 gives -9, so 3.12 leads, which comparing them as text would get wrong.
                found.emplace_back(-major, -minor, order, narrow(*exe));
            }
            RegCloseKey(handle);
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (const auto& entry : found) {
        const std::string& path = std::get<3>(entry);
        // The same installation can turn up under both views or both roots; the first, best-ranked
        // entry is kept.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
    return paths;
}

const char* default_python_command() {
    return "python";
}

void* load_shared_library(const std::string& path, std::string& error) {
    // The stable-ABI python3.dll forwards to the versioned DLL beside it.
    HMODULE handle = LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!handle) error = last_error_text(GetLastError());
    return reinterpret_cast<void*>(handle);
}

void* library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

}  // namespace copier::mt5::python

#endif

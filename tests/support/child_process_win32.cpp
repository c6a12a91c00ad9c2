#include "support/child_process.h"
#ifdef _WIN32
#include "support/deadline.h"

#include <windows.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace copier::testutil {

namespace {

using Clock = std::chrono::steady_clock;

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// One argument quoted the way the C runtime splits a command line again.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The command line CreateProcessW takes: each argument quoted, the program's path with the
// system's separators.
std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring command;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        std::wstring arg = wide(argv[i]);
        if (i == 0) {
            for (wchar_t& c : arg) c = c == L'/' ? L'\\' : c;
        } else {
            command += L' ';
        }
        append_quoted(command, arg);
    }
    return command;
}

void close_handle(void*& handle) {
    if (handle != nullptr) ::CloseHandle(handle);
    handle = nullptr;
}

// Starts the child with the given standard streams. Under Wine a start now and then fails once
// for no reason of the child's (seen once in many full runs: "cannot start …demo_hub" in a test
// whose other cases started it fine), so a refused start is tried again a few times, each refusal
// told on standard error with its code, before it counts.
PROCESS_INFORMATION start_process(const std::vector<std::string>& argv, STARTUPINFOW& startup) {
    std::wstring command = command_line(argv);
    DWORD error = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        PROCESS_INFORMATION info{};
        if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &info)) {
            return info;
        }
        error = ::GetLastError();
        std::fprintf(stderr, "CreateProcess %s: attempt %d failed with error %lu\n",
                     argv.at(0).c_str(), attempt, static_cast<unsigned long>(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
    }
    throw std::runtime_error("cannot start " + argv.at(0) + " (error " + std::to_string(error) +
                             ")");
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr,
           err_read = nullptr, err_write = nullptr;
    // A test reads the child's lines only when it looks for one, so the output pipes must hold
    // what a chatty child prints meanwhile: with the system's default of a few KB a child that
    // logs every frame stalls on its next line within a second, as it never would on Linux's
    // 64 KB pipes.
    constexpr DWORD kOutputPipeBytes = 1 << 20;
    if (!::CreatePipe(&in_read, &in_write, &inherit, 0) ||
        !::CreatePipe(&out_read, &out_write, &inherit, kOutputPipeBytes) ||
        !::CreatePipe(&err_read, &err_write, &inherit, kOutputPipeBytes)) {
        throw std::runtime_error("pipe failed");
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    in_pipe_ = in_write;
    out_.pipe = out_read;
    err_.pipe = err_read;
    PROCESS_INFORMATION info{};
    std::exception_ptr failure;
    try {
        info = start_process(argv, startup);
    } catch (...) {
        failure = std::current_exception();
    }
    // The child has its own copies of its ends (or there is no child).
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (failure) {
        close_handle(in_pipe_);
        close_handle(out_.pipe);
        close_handle(err_.pipe);
        std::rethrow_exception(failure);
    }
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = static_cast<pid_t>(info.dwProcessId);
}

ChildProcess::~ChildProcess() {
    if (!exit_code_ && process_ != nullptr) {
        ::TerminateProcess(process_, 137);
        ::WaitForSingleObject(process_, 5000);
    }
    close_handle(process_);
    close_handle(in_pipe_);
    close_handle(out_.pipe);
    close_handle(err_.pipe);
}

// Anonymous pipes cannot be waited on: look at what is waiting, and pause briefly when nothing is.
std::optional<std::string> ChildProcess::next_line(Stream& s, double timeout_s) {
    const auto deadline = deadline_after(timeout_s);
    for (;;) {
        if (auto line = take_line(s)) return line;
        if (s.eof) return std::nullopt;
        DWORD available = 0;
        if (!::PeekNamedPipe(s.pipe, nullptr, 0, nullptr, &available, nullptr)) {
            s.eof = true;  // the child closed its end
            continue;
        }
        if (available == 0) {
            if (Clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        char buf[4096];
        DWORD got = 0;
        if (!::ReadFile(s.pipe, buf, std::min<DWORD>(available, sizeof buf), &got, nullptr) ||
            got == 0) {
            s.eof = true;
            continue;
        }
        s.pending.append(buf, got);
    }
}

void ChildProcess::write_stdin(std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        if (in_pipe_ == nullptr ||
            !::WriteFile(in_pipe_, text.data(), static_cast<DWORD>(text.size()), &written,
                         nullptr) ||
            written == 0) {
            throw std::runtime_error("write to child failed");
        }
        text.remove_prefix(written);
    }
}

void ChildProcess::close_stdin() {
    close_handle(in_pipe_);
}

void ChildProcess::signal(int sig) {
    if (sig == SIGINT || sig == SIGTERM) {
        const std::wstring name = L"Local\\copier-tool-stop-" + std::to_wstring(pid_);
        const HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        if (event != nullptr) {
            ::SetEvent(event);
            ::CloseHandle(event);
            return;
        }
    }
    ::TerminateProcess(process_, 128 + sig);
}

std::optional<int> ChildProcess::wait_exit(double timeout_s) {
    if (exit_code_) return exit_code_;
    const DWORD millis = static_cast<DWORD>(std::max(0.0, timeout_s) * 1000);
    if (::WaitForSingleObject(process_, millis) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    exit_code_ = static_cast<int>(code);
    return exit_code_;
}

int run_with_files(const std::vector<std::string>& argv, const std::filesystem::path& in,
                   const std::filesystem::path& out, const std::filesystem::path& err) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto open_file = [&inherit](const std::filesystem::path& path, bool write) -> void* {
        return ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    void* handles[] = {open_file(in, false), open_file(out, true), open_file(err, true)};
    const auto close_all = [&handles] {
        for (void*& h : handles) {
            if (h == INVALID_HANDLE_VALUE) h = nullptr;
            close_handle(h);
        }
    };
    for (void* h : handles) {
        if (h == INVALID_HANDLE_VALUE) {
            close_all();
            throw std::runtime_error("cannot open the standard stream files");
        }
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles[0];
    startup.hStdOutput = handles[1];
    startup.hStdError = handles[2];
    PROCESS_INFORMATION info{};
    try {
        info = start_process(argv, startup);
    } catch (...) {
        close_all();
        throw;
    }
    close_all();
    ::CloseHandle(info.hThread);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    return static_cast<int>(code);
}

}  // namespace copier::testutil

#endif

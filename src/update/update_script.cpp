#include "update/update_script.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "core/appdata.h"
#include "core/errors.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace copier::updater {

namespace fs = std::filesystem;

namespace {

std::string utf8_path(const fs::path& path) {
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

void write_script(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw RuntimeError("cannot create update script");
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw RuntimeError("cannot write update script");
}

#ifdef _WIN32
// cmd reads a batch file in the console's code page (the OEM code page unless changed), not in
// UTF-8, so a path with letters outside ASCII ("C:\\Users\\Jörg\\...") must be written in that
// code page. When the OEM code page lacks one of the letters, the text stays UTF-8 and the first
// line switches the console to UTF-8 before any path is read.
std::string batch_file_bytes(const std::string& utf8) {
    const int wide_size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                              static_cast<int>(utf8.size()), nullptr, 0);
    if (wide_size <= 0) throw RuntimeError("update script text is not UTF-8");
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        wide_size);
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size,
                                         nullptr, 0, nullptr, &lossy);
    if (size > 0 && !lossy) {
        std::string oem(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, oem.data(),
                            size, nullptr, nullptr);
        return oem;
    }
    std::string text = utf8;
    if (text.rfind("@echo off", 0) == 0) text.replace(0, 9, "@chcp 65001 >nul & echo off");
    return text;
}
#endif

#ifndef _WIN32
// Only async-signal-safe calls between fork and exec: the parent may have other threads.
[[noreturn]] void report_and_exit(int error_pipe, int error) {
    ssize_t ignored = write(error_pipe, &error, sizeof error);
    (void)ignored;
    _exit(127);
}
#endif

}  // namespace

bool is_cmd_safe_path(std::string_view path) {
    return std::none_of(path.begin(), path.end(), [](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        return byte < 0x20 || ch == '%' || ch == '!' || ch == '^' || ch == '&' || ch == '|' ||
               ch == '<' || ch == '>' || ch == '"';
    });
}

std::string shell_single_quote(std::string_view text) {
    std::string quoted = "'";
    for (const char ch : text) {
        if (ch == '\'') {
            quoted += "'\\''";
        } else {
            quoted += ch;
        }
    }
    quoted += '\'';
    return quoted;
}

bool restart_argument_is_safe(std::string_view argument) {
    if (argument.empty()) return false;
    for (const char c : argument) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '=';
        if (!ok) return false;
    }
    return true;
}

namespace {

// " --a --b" for the start line, "" without arguments.
std::string argument_suffix(std::string_view arguments) {
    return arguments.empty() ? std::string() : " " + std::string(arguments);
}

}  // namespace

std::string windows_update_script(const ScriptPaths& paths, const ScriptTiming& timing) {
    if (!is_cmd_safe_path(paths.staged) || !is_cmd_safe_path(paths.current) ||
        !is_cmd_safe_path(paths.log)) {
        throw ValueError("unsafe path for the update script");
    }
    // ping sends one echo request a second: n requests wait n - 1 seconds.
    const int initial_pings = std::max(timing.initial_wait_s, 0) + 1;
    const int retry_pings = std::max(timing.retry_pause_s, 0) + 1;
    const int attempts = std::max(timing.attempts, 1);
    // A path may hold ")", so no path is expanded inside a parenthesised block; the log lines
    // put the redirection first, so a digit at the end of a line is never read as a handle.
    const std::string lines[] = {
        "@echo off",
        fmt::format("set NEW_EXE={}", paths.staged),
        fmt::format("set CUR_EXE={}", paths.current),
        "set TMP_EXE=%CUR_EXE%.new",
        fmt::format("set LOG_FILE={}", paths.log),
        ">>\"%LOG_FILE%\" echo %DATE% %TIME% update: replacing \"%CUR_EXE%\" with \"%NEW_EXE%\"",
        "",
        "REM wait a bit for the process to exit",
        fmt::format("ping 127.0.0.1 -n {} >nul", initial_pings),
        "",
        "REM copy beside the old executable, then move it over in one step (retry a few times)",
        "set /a i=0",
        ":retry",
        "set /a i+=1",
        "copy /Y \"%NEW_EXE%\" \"%TMP_EXE%\" >nul",
        "if errorlevel 1 goto attempt_failed",
        "move /Y \"%TMP_EXE%\" \"%CUR_EXE%\" >nul",
        "if errorlevel 1 goto attempt_failed",
        ">>\"%LOG_FILE%\" echo %DATE% %TIME% update: replaced on attempt %i%",
        "set RESULT=0",
        "goto start_exe",
        "",
        ":attempt_failed",
        "del /F /Q \"%TMP_EXE%\" >nul 2>&1",
        ">>\"%LOG_FILE%\" echo %DATE% %TIME% update: attempt %i% failed",
        fmt::format("if %i% LSS {} (", attempts),
        fmt::format("  ping 127.0.0.1 -n {} >nul", retry_pings),
        "  goto retry",
        ")",
        fmt::format("echo {}", UPDATE_FAILED_TEXT),
        ">>\"%LOG_FILE%\" echo %DATE% %TIME% update: not applied, the old executable stays",
        "set RESULT=1",
        "",
        "REM whatever happened, start the executable that is in place",
        ":start_exe",
        ">>\"%LOG_FILE%\" echo %DATE% %TIME% update: starting \"%CUR_EXE%\"",
        "start \"\" \"%CUR_EXE%\"" + argument_suffix(paths.arguments),
        "exit /b %RESULT%",
    };
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string posix_update_script(const ScriptPaths& paths, const ScriptTiming& timing) {
    const int initial_wait = std::max(timing.initial_wait_s, 0);
    const int retry_pause = std::max(timing.retry_pause_s, 0);
    const int attempts = std::max(timing.attempts, 1);
    // cp writes only the file beside the target; mv renames it over the target in one step, so
    // a full disk or a killed script leaves the old executable whole. Each attempt's error
    // output goes to the log, as the script's own streams lead nowhere once it runs detached.
    return fmt::format(
        "#!/bin/sh\n"
        "NEW_EXE={}\n"
        "CUR_EXE={}\n"
        "TMP_EXE=\"$CUR_EXE.new\"\n"
        "LOG_FILE={}\n"
        "log() {{\n"
        "  printf '%s update: %s\\n' \"$(date -u '+%Y-%m-%dT%H:%M:%SZ')\" \"$*\" "
        ">>\"$LOG_FILE\" 2>/dev/null\n"
        "}}\n"
        "log \"replacing $CUR_EXE with $NEW_EXE\"\n"
        "\n"
        "# wait a bit for the process to exit\n"
        "sleep {}\n"
        "\n"
        "# copy beside the old executable, then rename it over in one step (retry a few times)\n"
        "i=0\n"
        "result=1\n"
        "while :; do\n"
        "  i=$((i + 1))\n"
        "  if error=$( {{ cp -- \"$NEW_EXE\" \"$TMP_EXE\" && chmod +x -- \"$TMP_EXE\" &&\n"
        "      mv -f -- \"$TMP_EXE\" \"$CUR_EXE\"; }} 2>&1 ); then\n"
        "    log \"replaced on attempt $i\"\n"
        "    result=0\n"
        "    break\n"
        "  fi\n"
        "  rm -f -- \"$TMP_EXE\"\n"
        "  log \"attempt $i failed: $error\"\n"
        "  if [ \"$i\" -ge {} ]; then\n"
        "    echo \"{}\"\n"
        "    log \"not applied, the old executable stays\"\n"
        "    break\n"
        "  fi\n"
        "  sleep {}\n"
        "done\n"
        "\n"
        "# whatever happened, start the executable that is in place\n"
        "log \"starting $CUR_EXE\"\n"
        "\"$CUR_EXE\"{} </dev/null >/dev/null 2>&1 &\n"
        "exit $result\n",
        shell_single_quote(paths.staged), shell_single_quote(paths.current),
        shell_single_quote(paths.log), initial_wait, attempts, UPDATE_FAILED_TEXT, retry_pause,
        argument_suffix(paths.arguments));
}

#ifdef _WIN32

fs::path current_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) throw RuntimeError("cannot find the current executable");
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void start_update_script(const fs::path& script) {
    // "open" on a batch file runs it in a console window of its own, detached from us.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", script.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        throw RuntimeError(fmt::format("cannot start update script (ShellExecute {})", result));
    }
}

#else

fs::path current_executable_path() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw RuntimeError(fmt::format("cannot find the current executable: {}", ec.message()));
    return path;
}

void start_update_script(const fs::path& script) {
    const std::string script_path = script.string();
    const char* argv[] = {"sh", script_path.c_str(), nullptr};

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) {
        throw RuntimeError(fmt::format("cannot start update script: {}", std::strerror(errno)));
    }
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(error_pipe[0]);
        close(error_pipe[1]);
        throw RuntimeError(fmt::format("cannot start update script: {}", std::strerror(error)));
    }
    if (child == 0) {
        close(error_pipe[0]);
        int report = error_pipe[1];
        if (setsid() < 0) report_and_exit(report, errno);
        const pid_t grandchild = fork();
        if (grandchild < 0) report_and_exit(report, errno);
        if (grandchild > 0) _exit(0);  // the grandchild is adopted by init: no zombie
        if (report <= 2) {
            report = fcntl(report, F_DUPFD_CLOEXEC, 3);
            if (report < 0) _exit(127);
        }
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull < 0) report_and_exit(report, errno);
        for (int fd = 0; fd <= 2; ++fd) {
            if (dup2(devnull, fd) < 0) report_and_exit(report, errno);
        }
        if (devnull > 2) close(devnull);
        // Nothing of ours (sockets, log files) stays open in the script or the new version.
        if (report > 3) close_range(3, static_cast<unsigned>(report) - 1, 0);
        close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGCHLD, SIG_DFL);
        execv("/bin/sh", const_cast<char* const*>(argv));
        report_and_exit(report, errno);
    }

    close(error_pipe[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int exec_error = 0;
    ssize_t got = 0;
    do {
        got = read(error_pipe[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    close(error_pipe[0]);
    if (got > 0) {
        throw RuntimeError(
            fmt::format("cannot start update script: {}", std::strerror(exec_error)));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw RuntimeError("cannot start update script: launcher failed");
    }
}

#endif

fs::path apply_update_via_bat(const fs::path& staged, const ApplyOptions& options) {
    const fs::path current = fs::absolute(options.current_executable ? *options.current_executable
                                                                     : current_executable_path());
    const fs::path root = options.data_root ? *options.data_root : appdata::get_appdata_root();
    const fs::path script = root / UPDATE_SCRIPT_NAME;
    const fs::path log = (root / UPDATE_LOG_RELATIVE_PATH).make_preferred();
    // The application normally made it already; the script then need not.
    std::error_code ignored;
    fs::create_directory(log.parent_path(), ignored);
    const std::string staged_text = utf8_path(fs::absolute(staged));
    const std::string current_text = utf8_path(current);
    const std::string log_text = utf8_path(fs::absolute(log));
    std::string arguments;
    for (const std::string& argument : options.restart_arguments) {
        if (!restart_argument_is_safe(argument))
            throw ValueError("unsafe argument for the update script: " + argument);
        if (!arguments.empty()) arguments += ' ';
        arguments += argument;
    }
    const ScriptPaths paths{staged_text, current_text, log_text, arguments};
#ifdef _WIN32
    write_script(script, batch_file_bytes(windows_update_script(paths, options.timing)));
#else
    write_script(script, posix_update_script(paths, options.timing));
#endif
    start_update_script(script);
    return script;
}

}  // namespace copier::updater

#include "core/errors.h"

#if defined(__GNUC__)
#include <cxxabi.h>
#endif
#ifdef _WIN32
#include <windows.h>
#else
#include <execinfo.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <typeinfo>

namespace copier {

namespace {

constexpr int kMaxFrames = 64;

constexpr std::string_view kHeader = "Traceback (most recent call last):";

// The demangled function name of one backtrace_symbols line, or empty when the symbol is not
// exported. Lines look like "/path/module(mangled+0x1a) [0x55d1c0]".
std::string function_of(std::string_view line) {
    const auto open = line.find('(');
    if (open == std::string_view::npos) return {};
    const auto end = line.find_first_of("+)", open + 1);
    if (end == std::string_view::npos || end == open + 1) return {};
    return demangle(std::string(line.substr(open + 1, end - open - 1)).c_str());
}

std::string module_of(std::string_view line) {
    const auto open = line.find('(');
    auto module = line.substr(0, open);
    const auto slash = module.rfind('/');
    if (slash != std::string_view::npos) module.remove_prefix(slash + 1);
    return std::string(module);
}

// "+0x1a" as written after the symbol (or after an empty symbol for unexported code).
std::string offset_of(std::string_view line) {
    const auto plus = line.find('+');
    const auto close = line.find(')', plus == std::string_view::npos ? 0 : plus);
    if (plus == std::string_view::npos || close == std::string_view::npos) return {};
    return std::string(line.substr(plus, close - plus));
}

// Constructors of the failure classes themselves sit on top of every captured stack; they say
// nothing about where the failure arose. Their demangled names read "ns::FooError::FooError(" or,
// for inherited constructors, "ns::FooError::Error(".
bool is_error_constructor(const std::string& function) {
    const auto paren = function.find('(');
    const std::string_view name = std::string_view(function).substr(0, paren);
    const auto sep = name.rfind("::");
    if (sep == std::string_view::npos) return false;
    const std::string_view method = name.substr(sep + 2);
    const std::string_view owner_path = name.substr(0, sep);
    const auto owner_sep = owner_path.rfind("::");
    const std::string_view owner =
        owner_sep == std::string_view::npos ? owner_path : owner_path.substr(owner_sep + 2);
    const bool error_class = owner.size() >= 5 && owner.substr(owner.size() - 5) == "Error";
    return error_class && (method == owner || method == "Error");
}

// backtrace() itself shows up as a frame when a sanitizer intercepts it.
bool is_capture_frame(const std::string& function) {
    return function == "backtrace" || function.starts_with("__interceptor_backtrace");
}

bool is_runtime_entry(const std::string& frame) {
    return frame.starts_with("_start ") || frame.find(" in libc.so") != std::string::npos ||
           frame.starts_with("libc.so");
}

// The return addresses on the calling thread's stack, innermost first.
int capture_frames(void** frames, int max) {
#ifdef _WIN32
    return ::CaptureStackBackTrace(0, static_cast<DWORD>(max), frames, nullptr);
#else
    return backtrace(frames, max);
#endif
}

#ifdef _WIN32
// "module(+0xoffset)" per address, the form glibc's backtrace_symbols writes for a frame without
// an exported name, so both platforms' lines are read the same way. Function names would need
// the program's debug information (dbghelp reads PDB files only, and slowly): the module and
// offset are enough to look the frame up afterwards.
std::vector<std::string> symbol_lines(void* const* addresses, int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(addresses[i]);
        std::string module = "?";
        HMODULE handle = nullptr;
        char module_path[MAX_PATH] = {};
        if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<LPCSTR>(addresses[i]), &handle) &&
            ::GetModuleFileNameA(handle, module_path, MAX_PATH) > 0) {
            module = module_path;
            const auto sep = module.find_last_of("\\/");
            if (sep != std::string::npos) module.erase(0, sep + 1);
        }
        const auto base = reinterpret_cast<std::uintptr_t>(handle);
        char offset[32];
        std::snprintf(offset, sizeof offset, "+0x%llx",
                      static_cast<unsigned long long>(handle ? address - base : address));
        lines.push_back(module + "(" + offset + ")");
    }
    return lines;
}
#else
std::vector<std::string> symbol_lines(void* const* addresses, int count) {
    std::vector<std::string> lines;
    char** symbols = backtrace_symbols(addresses, count);
    if (symbols == nullptr) return lines;
    try {
        lines.assign(symbols, symbols + count);
    } catch (...) {
        std::free(symbols);
        throw;
    }
    std::free(symbols);
    return lines;
}
#endif

}  // namespace

struct Error::Trace {
    void* frames[kMaxFrames];
    int count = 0;
    std::once_flag resolved;
    std::vector<std::string> names;

    void resolve() noexcept {
        try {
            // Every frame but the first holds a return address, which points at the instruction
            // after the call; when the call is a function's last instruction (a callee that never
            // returns) that address already belongs to the next function. One byte back is
            // still inside the calling instruction.
            void* call_sites[kMaxFrames] = {};
            for (int i = 0; i < count; ++i) {
                call_sites[i] = i == 0 ? frames[i] : static_cast<char*>(frames[i]) - 1;
            }
            const std::vector<std::string> symbols = symbol_lines(call_sites, count);
            bool skipping = true;
            for (const std::string& symbol : symbols) {
                const std::string_view line = symbol;
                std::string function = function_of(line);
                if (skipping && (is_error_constructor(function) || is_capture_frame(function))) {
                    continue;
                }
                skipping = false;
                const std::string module = module_of(line);
                if (function.empty()) {
                    names.push_back(module + offset_of(line));
                } else {
                    names.push_back(function + " in " + module);
                }
            }
            // The outermost frames are the C library's process and thread entry glue.
            while (!names.empty() && is_runtime_entry(names.back())) names.pop_back();
        } catch (...) {
            names.clear();
        }
    }
};

Error::Error(const std::string& message)
    : std::runtime_error(message), trace_(std::make_shared<Trace>()) {
    trace_->count = capture_frames(trace_->frames, kMaxFrames);
}

const std::vector<std::string>& Error::stack() const noexcept {
    std::call_once(trace_->resolved, [this] { trace_->resolve(); });
    return trace_->names;
}

std::string demangle(const char* mangled) {
#if !defined(__GNUC__)
    return mangled;  // MSVC's type and symbol names are readable as they are
#else
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || readable == nullptr) return mangled;
    std::string result(readable);
    std::free(readable);
    return result;
#endif
}

namespace {

std::string last_line(std::string_view kind, std::string_view message) {
    std::string line(kind);
    if (!message.empty()) {
        line += ": ";
        line += message;
    }
    return line;
}

}  // namespace

#ifdef _WIN32
std::string system_error_text(int code) {
    wchar_t* wide = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    std::string text;
    if (length > 0 && wide != nullptr) {
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr,
                                                0, nullptr, nullptr);
        if (bytes > 0) {
            text.resize(static_cast<std::size_t>(bytes));
            ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), bytes,
                                  nullptr, nullptr);
        }
    }
    if (wide != nullptr) ::LocalFree(wide);
    // The system's texts end in ".\r\n"; a message goes on after them.
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}
#else
std::string system_error_text(int code) {
    std::string text = std::generic_category().message(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}
#endif

std::string format_trace(const std::exception& e) {
    std::string text(kHeader);
    text += '\n';
    if (const auto* error = dynamic_cast<const Error*>(&e)) {
        const auto& frames = error->stack();
        if (frames.empty()) text += "  (raise site not recorded)\n";
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
            text += "  at ";
            text += *it;
            text += '\n';
        }
        text += last_line(error->kind(), error->what());
    } else {
        text += "  (raise site not recorded)\n";
        text += last_line(demangle(typeid(e).name()), e.what());
    }
    return text;
}

std::string format_trace(std::exception_ptr e) {
    if (!e) return "(no failure)";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return format_trace(ex);
    } catch (...) {
        std::string text(kHeader);
        text += "\n  (raise site not recorded)\nunknown exception";
        return text;
    }
}

std::string failure_message(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
    }
    return "unknown exception";
}

std::string failure_dialog_text(std::exception_ptr e) {
    return failure_message(e) + "\n\n" + std::string(SEE_LOG_NOTE);
}

}  // namespace copier

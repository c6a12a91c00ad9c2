#include "core/errors.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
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
            void* call_sites[kMaxFrames];
            for (int i = 0; i < count; ++i) {
                call_sites[i] = i == 0 ? frames[i] : static_cast<char*>(frames[i]) - 1;
            }
            char** symbols = backtrace_symbols(call_sites, count);
            if (symbols == nullptr) return;
            bool skipping = true;
            for (int i = 0; i < count; ++i) {
                const std::string_view line = symbols[i];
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
            std::free(symbols);
            // The outermost frames are the C library's process and thread entry glue.
            while (!names.empty() && is_runtime_entry(names.back())) names.pop_back();
        } catch (...) {
            names.clear();
        }
    }
};

Error::Error(const std::string& message)
    : std::runtime_error(message), trace_(std::make_shared<Trace>()) {
    trace_->count = backtrace(trace_->frames, kMaxFrames);
}

const std::vector<std::string>& Error::stack() const noexcept {
    std::call_once(trace_->resolved, [this] { trace_->resolve(); });
    return trace_->names;
}

std::string demangle(const char* mangled) {
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || readable == nullptr) return mangled;
    std::string result(readable);
    std::free(readable);
    return result;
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

}  // namespace copier

#pragma once
// What finding and loading a Python runtime needs of the operating system. One implementation
// per platform (python_host_posix.cpp, python_host_win32.cpp); nothing else in the bridge
// depends on the platform.

#include <optional>
#include <string>
#include <vector>

namespace copier::mt5::python {

// The output of a child process, standard output and standard error together.
struct ChildOutput {
    bool started = false;
    bool finished = false;  // false: killed after the time limit
    int exit_code = -1;
    std::string output;
    std::string failure;  // why it did not start, when it did not
};

// Runs `program` with `args` directly (no shell, no console window), waiting at most
// `timeout_ms`.
ChildOutput run_child(const std::string& program, const std::vector<std::string>& args,
                      int timeout_ms);

// The full path of `name` found on the PATH, if any.
std::optional<std::string> find_on_path(const std::string& name);

// Python executables the installers registered (for the user, then for the machine), newest
// version first, 3.8 or later only. Empty where there is no such registry.
std::vector<std::string> registered_pythons();

// The executable name looked for on the PATH when nothing else names one.
const char* default_python_command();

// A loaded shared library, or null with `error` set. Symbols it exports are made visible to
// libraries loaded after it (extension modules rely on that).
void* load_shared_library(const std::string& path, std::string& error);
void* library_symbol(void* library, const char* name);

}  // namespace copier::mt5::python

/*
 * Finds a Python executable, asks it in a child process where its shared library is, loads that
 * library and starts one interpreter for the process. runtime() drives this: candidates() lists
 * executables, probe() turns one into a RuntimeInfo, and start() resolves the functions and
 * initializes. The outcome is kept in a single RuntimeState under its mutex, with the started flag
 * set last. text_of() and take_exception() turn Python objects and errors into strings, and their
 * callers must hold the global lock.
 */
#include "mt5/python_runtime.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/errors.h"
#include "core/json.h"
#include "mt5/python_host.h"

namespace copier::mt5::python {

namespace {

// Milliseconds for the whole child run; the timeout message divides by 1000 and says "15 s".
constexpr int PROBE_TIMEOUT_MS = 15000;
// Must equal the text PROBE_SCRIPT prints, trailing space included, because the JSON is taken to
// begin right after these 20 characters.
constexpr const char* PROBE_MARK = "copier-python-probe ";

// Asked of the candidate executable: where its runtime library and home are. On Windows the
// stable-ABI python3.dll sits in the base installation; elsewhere the shared library is the one
// the build names, when it was built with one.
constexpr const char* PROBE_SCRIPT = R"PY(
import json, os, sys, sysconfig
if os.name == 'nt':
    lib = os.path.join(sys.base_prefix, 'python3.dll')
else:
    libdir = sysconfig.get_config_var('LIBDIR') or ''
    lib = ''
    for name in (sysconfig.get_config_var('INSTSONAME'), sysconfig.get_config_var('LDLIBRARY')):
        if name and '.so' in name and os.path.exists(os.path.join(libdir, name)):
            lib = os.path.join(libdir, name)
            break
print('copier-python-probe ' + json.dumps({
    'executable': sys.executable, 'version': '%d.%d.%d' % sys.version_info[:3],
    'minor': sys.version_info[1], 'major': sys.version_info[0],
    'home': sys.base_prefix, 'library': lib, 'path': [p for p in sys.path if p]}))
)PY";

struct RuntimeState {
    std::mutex mutex;
    bool started = false;
    // Assigned as a whole once start-up has succeeded, so a half-resolved table is never handed
    // out.
    Api api{};
    RuntimeInfo info;
    std::wstring home;  // Py_SetPythonHome keeps the pointer
};

// A function-local static is built on first use, and the language makes that construction safe
// when threads race for it.
RuntimeState& state() {
    static RuntimeState s;
    return s;
}

// Trims trailing blanks and line ends, keeps the last n bytes and flattens the rest to one line.
// The tail is kept because a Python traceback ends with the exception itself. With n = 4,
// "abc\ndef\n" is trimmed to 7 characters, cut to "\ndef" and answered as "... def"; the dots come
// on top of n.
std::string last_chars(const std::string& text, std::size_t n) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    if (t.size() > n) t = "..." + t.substr(t.size() - n);
    for (char& c : t) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return t;
}

// Asks `executable` about itself; nothing, with `why` set, when it is not a usable CPython.
std::optional<RuntimeInfo> probe(const std::string& executable, std::string& why) {
    const ChildOutput out = run_child(executable, {"-c", PROBE_SCRIPT}, PROBE_TIMEOUT_MS);
    if (!out.started) {
        why = "cannot start: " + out.failure;
        return std::nullopt;
    }
    if (!out.finished) {
        why = "no answer within " + std::to_string(PROBE_TIMEOUT_MS / 1000) + " s";
        return std::nullopt;
    }
    // The marker is searched for rather than expected at the start, since start-up hooks of the
    // interpreter may print before the script does.
    const auto mark = out.output.find(PROBE_MARK);
    if (out.exit_code != 0 || mark == std::string::npos) {
        why = "exit code " + std::to_string(out.exit_code) +
              (out.output.empty() ? "" : ": " + last_chars(out.output, 300));
        return std::nullopt;
    }
    // json.dumps escapes line breaks inside strings, so the first real one after the marker ends
    // the answer. Without one, npos serves as the length and takes everything to the end.
    const auto end = out.output.find('\n', mark);
    const std::size_t start = mark + std::string_view(PROBE_MARK).size();
    json::Json answer;
    try {
        answer =
            json::parse(out.output.substr(start, end == std::string::npos ? end : end - start));
    } catch (const std::exception& e) {
        why = std::string("unreadable answer: ") + e.what();
        return std::nullopt;
    }
    RuntimeInfo info;
    // at() throws on a missing key and get() on a wrong type, so an incomplete answer is rejected
    // just like unparsable text.
    try {
        info.executable = answer.at("executable").get<std::string>();
        info.version = answer.at("version").get<std::string>();
        info.home = answer.at("home").get<std::string>();
        info.library = answer.at("library").get<std::string>();
        for (const auto& p : answer.at("path")) info.path.push_back(p.get<std::string>());
        // Compares numbers, not the version text: as text "3.10" would sort before "3.8".
        if (answer.at("major").get<int>() != 3 || answer.at("minor").get<int>() < 8) {
            why = "Python " + info.version + " is older than 3.8";
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        why = std::string("unreadable answer: ") + e.what();
        return std::nullopt;
    }
    // Python reports an empty executable when it cannot work out its own path; the name that was
    // launched then stands in.
    if (info.executable.empty()) info.executable = executable;
    // The script leaves this empty for a build without a shared library, which offers nothing to
    // load into this process.
    if (info.library.empty()) {
        why = "Python " + info.version + " has no shared runtime library";
        return std::nullopt;
    }
    return info;
}

// The executables to try, in order, each with how it was found.
std::vector<std::pair<std::string, std::string>> candidates(std::string& none_found) {
    std::vector<std::pair<std::string, std::string>> list;
    // An explicit choice is the whole list: if it fails, runtime() reports that instead of quietly
    // using another Python. A variable that is set but empty counts as unset.
    if (const char* chosen = std::getenv("MT5_PYTHON"); chosen && *chosen) {
        list.emplace_back(chosen, "MT5_PYTHON=");
        return list;
    }
    for (const auto& exe : registered_pythons()) list.emplace_back(exe, "registered ");
    const char* command = default_python_command();
    if (auto exe = find_on_path(command)) {
        list.emplace_back(*exe, "PATH ");
    } else {
        // runtime() uses this text only when the list stays empty, so it is dropped if a
        // registered Python was found.
        none_found = std::string(command) + " not on PATH";
    }
    return list;
}

// Collects missing names instead of throwing at once, so that a single error can list them all.
template <class T>
void resolve(void* library, T& slot, const char* name, std::vector<std::string>& missing) {
    slot = reinterpret_cast<T>(library_symbol(library, name));
    if (!slot) missing.push_back(name);
}

void resolve_api(void* lib, Api& api) {
    std::vector<std::string> missing;
// One name gives both the member and the symbol text, so a slot cannot be filled from a
// differently named function.
#define COPIER_PY(name) resolve(lib, api.name, #name, missing)
    COPIER_PY(Py_IsInitialized);
    COPIER_PY(Py_InitializeEx);
    COPIER_PY(Py_DecodeLocale);
    COPIER_PY(PyEval_SaveThread);
    COPIER_PY(PyGILState_Ensure);
    COPIER_PY(PyGILState_Release);
    COPIER_PY(Py_IncRef);
    COPIER_PY(Py_DecRef);
    COPIER_PY(PyImport_ImportModule);
    COPIER_PY(PyObject_GetAttrString);
    COPIER_PY(PyObject_SetAttrString);
    COPIER_PY(PyObject_HasAttrString);
    COPIER_PY(PyObject_Call);
    COPIER_PY(PyObject_Repr);
    COPIER_PY(PyObject_Str);
    COPIER_PY(PyObject_IsTrue);
    COPIER_PY(PyObject_IsInstance);
    COPIER_PY(PyTuple_New);
    COPIER_PY(PyTuple_SetItem);
    COPIER_PY(PyList_New);
    COPIER_PY(PyList_Append);
    COPIER_PY(PyDict_New);
    COPIER_PY(PyDict_SetItemString);
    COPIER_PY(PyDict_Next);
    COPIER_PY(PySequence_Size);
    COPIER_PY(PySequence_GetItem);
    COPIER_PY(PyLong_FromLongLong);
    COPIER_PY(PyLong_FromUnsignedLongLong);
    COPIER_PY(PyLong_AsLongLong);
    COPIER_PY(PyLong_AsUnsignedLongLong);
    COPIER_PY(PyFloat_FromDouble);
    COPIER_PY(PyFloat_AsDouble);
    COPIER_PY(PyBool_FromLong);
    COPIER_PY(PyUnicode_FromStringAndSize);
    COPIER_PY(PyUnicode_AsUTF8String);
    COPIER_PY(PyBytes_AsStringAndSize);
    COPIER_PY(PyErr_Occurred);
    COPIER_PY(PyErr_Fetch);
    COPIER_PY(PyErr_NormalizeException);
    COPIER_PY(PyErr_Clear);
#undef COPIER_PY
    // These are data symbols: the exported address is itself the object pointer, so it is stored
    // without dereferencing.
    const std::pair<PyObject**, const char*> objects[] = {
        {&api.None, "_Py_NoneStruct"},        {&api.True, "_Py_TrueStruct"},
        {&api.False, "_Py_FalseStruct"},      {&api.BoolType, "PyBool_Type"},
        {&api.LongType, "PyLong_Type"},       {&api.FloatType, "PyFloat_Type"},
        {&api.UnicodeType, "PyUnicode_Type"}, {&api.BytesType, "PyBytes_Type"},
        {&api.TupleType, "PyTuple_Type"},     {&api.ListType, "PyList_Type"},
        {&api.DictType, "PyDict_Type"}};
    for (const auto& [slot, name] : objects) resolve(lib, *slot, name, missing);
    if (!missing.empty()) {
        std::string names;
        for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
        throw RuntimeError("missing " + names);
    }
    // Gone from the newest versions; the home then comes from the library's own location.
    api.Py_SetPythonHome =
        reinterpret_cast<void (*)(const wchar_t*)>(library_symbol(lib, "Py_SetPythonHome"));
}

// Runs `code` in a fresh namespace; throws with the Python exception.
void exec_code(const Api& api, const char* code) {
    // Goes through the builtin exec because the Api table has no function that runs source text
    // directly.
    Ref builtins(api, api.PyImport_ImportModule("builtins"));
    Ref exec = builtins ? Ref(api, api.PyObject_GetAttrString(builtins.get(), "exec")) : Ref();
    if (!exec) throw RuntimeError(take_exception(api));
    Ref args(api, api.PyTuple_New(2));
    // PyTuple_SetItem steals the reference, so the new string and dict are not wrapped in a Ref;
    // that would release them twice.
    api.PyTuple_SetItem(args.get(), 0, api.PyUnicode_FromStringAndSize(code, std::strlen(code)));
    api.PyTuple_SetItem(args.get(), 1, api.PyDict_New());
    Ref result(api, api.PyObject_Call(exec.get(), args.get(), nullptr));
    if (!result) throw RuntimeError(take_exception(api));
}

// Gives the interpreter the search path its executable reported (virtual environments and
// PYTHONPATH included) and sends its console output to the null device.
void settle_interpreter(const Api& api, const RuntimeInfo& info) {
    Ref sys(api, api.PyImport_ImportModule("sys"));
    if (!sys) throw RuntimeError(take_exception(api));
    Ref path(api, api.PyList_New(0));
    for (const auto& p : info.path) {
        Ref item(api, api.PyUnicode_FromStringAndSize(p.data(), static_cast<Py_ssize_t>(p.size())));
        if (!item) throw RuntimeError(take_exception(api));
        // Unlike a tuple slot, the list takes its own reference, and item still has to release the
        // one it holds.
        api.PyList_Append(path.get(), item.get());
    }
    // Replaces the search path instead of extending it, so the embedded interpreter looks exactly
    // where the probed executable does.
    if (api.PyObject_SetAttrString(sys.get(), "path", path.get()) != 0) {
        throw RuntimeError(take_exception(api));
    }
    exec_code(api,
              "import os, sys\n"
              "sys.stdout = sys.stderr = open(os.devnull, 'w')\n");
}

// Starts the runtime of `info`, loaded as `lib`; throws with the reason.
void start(RuntimeState& s, const RuntimeInfo& info, void* lib) {
    // Filled locally, so that a failure leaves the shared state's table untouched.
    Api api{};
    try {
        resolve_api(lib, api);
    } catch (const Error& e) {
        throw RuntimeError(info.library + ": " + e.what());
    }
    // An interpreter already running in the process is taken as it is, and since this call did not
    // start it, there is no lock to give back.
    if (!api.Py_IsInitialized()) {
        // The home has to be set before initialization, which derives the location of the standard
        // library from it.
        if (api.Py_SetPythonHome && !info.home.empty()) {
            wchar_t* home = api.Py_DecodeLocale(info.home.c_str(), nullptr);
            if (home) {
                s.home = home;  // the decoded copy is never freed: it is small and used once
                api.Py_SetPythonHome(s.home.c_str());
            }
        }
        // 0: the interpreter installs no signal handlers.
        api.Py_InitializeEx(0);
        if (!api.Py_IsInitialized()) throw RuntimeError(info.library + ": start-up failed");
        try {
            settle_interpreter(api, info);
        } catch (const Error& e) {
            // The lock is given up on this path too; otherwise this thread would keep it and any
            // other thread asking for it would wait forever.
            api.PyEval_SaveThread();
            throw RuntimeError(info.library + ": " + e.what());
        }
        // Start-up left this thread holding the global lock; every later use takes it anew.
        api.PyEval_SaveThread();
    }
    s.api = api;
    s.info = info;
    s.started = true;
}

}  // namespace

const Api& runtime() {
    auto& s = state();
    // Held through probing and start-up, so a second caller waits and then finds started set. The
    // returned reference stays valid because the state is static.
    std::lock_guard hold(s.mutex);
    if (s.started) return s.api;

    std::string tried;
    std::string none_found;
    const auto list = candidates(none_found);
    for (const auto& [exe, how] : list) {
        std::string why;
        const auto info = probe(exe, why);
        // Separates attempts, as in "PATH /a/python3: cannot start: x; ...", and adds nothing
        // before the first.
        if (!tried.empty()) tried += "; ";
        if (!info) {
            tried += how + exe + ": " + why;
            continue;
        }
        std::string load_error;
        void* lib = load_shared_library(info->library, load_error);
        if (!lib) {
            tried += how + exe + ": cannot load " + info->library + ": " + load_error;
            // A library that failed to load has left no runtime behind, so the next candidate may
            // still be tried.
            continue;
        }
        try {
            start(s, *info, lib);
            return s.api;
        } catch (const Error& e) {
            tried += how + exe + ": " + e.what();
            // Once a runtime is loaded into the process, another cannot replace it.
            break;
        }
    }
    if (list.empty()) tried = none_found;
    throw RuntimeError("no usable Python (tried " + tried + ")");
}

const RuntimeInfo& runtime_info() {
    // Takes no lock: once runtime() has succeeded, info is not written again.
    return state().info;
}

std::string text_of(const Api& api, PyObject* o) {
    if (!o) return {};
    Ref str;
    // Compares the exact type, so a subclass of str also goes through str(). The outer Ref keeps
    // that new string alive while o points to it.
    if (api.type_of(o) != api.UnicodeType) {
        str = Ref(api, api.PyObject_Str(o));
        if (!str) {
            api.PyErr_Clear();
            return {};
        }
        o = str.get();
    }
    // Encoding can fail even for a str, for example on a lone surrogate; the answer is then empty.
    Ref bytes(api, api.PyUnicode_AsUTF8String(o));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!bytes || api.PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) {
        api.PyErr_Clear();
        return {};
    }
    // The explicit size keeps embedded NUL characters, and the copy is made before bytes releases
    // the buffer.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string take_exception(const Api& api) {
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    api.PyErr_Fetch(&type, &value, &trace);
    if (!type) return "unknown error";
    // Fetch may give a bare value instead of an exception instance. Normalizing can replace all
    // three pointers, so the Refs take ownership only afterwards.
    api.PyErr_NormalizeException(&type, &value, &trace);
    Ref t(api, type), v(api, value), tb(api, trace);
    Ref name(api, api.PyObject_GetAttrString(type, "__name__"));
    std::string text = name ? text_of(api, name.get()) : std::string("Exception");
    // Looking up __name__ may itself have failed and left a new error pending.
    api.PyErr_Clear();
    const std::string message = v ? text_of(api, v.get()) : std::string();
    return message.empty() ? text : text + ": " + message;
}

}  // namespace copier::mt5::python

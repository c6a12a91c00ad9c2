#pragma once
// An embedded CPython, found and loaded at run time: the application links no Python library
// and starts without one. The interpreter is started once per process, on first need, and stays.
//
// Finding it: the executable named by MT5_PYTHON; else (Windows) the newest registered CPython
// 3.8 or later, then `python` on the PATH; else `python3` on the PATH. That executable is asked,
// in a child process, for its version, home, module search path (PYTHONPATH included) and
// runtime library (python3.dll on Windows, its shared library elsewhere), which is then loaded.
// Only functions of the stable ABI are used, so any CPython 3.8 or later will do.
//
// The interpreter takes no signal handlers and writes nothing to the console: its standard
// output and error go to the null device. Its global lock is released after start-up; every
// use takes it with Gil.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The interpreter's object, opaque here.
struct _object;
using PyObject = _object;

namespace copier::mt5::python {

using Py_ssize_t = std::ptrdiff_t;

// The runtime functions and objects the bridge uses, resolved from the loaded library.
struct Api {
    int (*Py_IsInitialized)();
    void (*Py_InitializeEx)(int);
    void (*Py_SetPythonHome)(const wchar_t*);  // may be missing in later versions
    wchar_t* (*Py_DecodeLocale)(const char*, std::size_t*);
    void* (*PyEval_SaveThread)();
    int (*PyGILState_Ensure)();
    void (*PyGILState_Release)(int);

    void (*Py_IncRef)(PyObject*);
    void (*Py_DecRef)(PyObject*);
    PyObject* (*PyImport_ImportModule)(const char*);
    PyObject* (*PyObject_GetAttrString)(PyObject*, const char*);
    int (*PyObject_SetAttrString)(PyObject*, const char*, PyObject*);
    int (*PyObject_HasAttrString)(PyObject*, const char*);
    PyObject* (*PyObject_Call)(PyObject*, PyObject*, PyObject*);
    PyObject* (*PyObject_Repr)(PyObject*);
    PyObject* (*PyObject_Str)(PyObject*);
    int (*PyObject_IsTrue)(PyObject*);
    int (*PyObject_IsInstance)(PyObject*, PyObject*);

    PyObject* (*PyTuple_New)(Py_ssize_t);
    int (*PyTuple_SetItem)(PyObject*, Py_ssize_t, PyObject*);
    PyObject* (*PyList_New)(Py_ssize_t);
    int (*PyList_Append)(PyObject*, PyObject*);
    PyObject* (*PyDict_New)();
    int (*PyDict_SetItemString)(PyObject*, const char*, PyObject*);
    int (*PyDict_Next)(PyObject*, Py_ssize_t*, PyObject**, PyObject**);
    Py_ssize_t (*PySequence_Size)(PyObject*);
    PyObject* (*PySequence_GetItem)(PyObject*, Py_ssize_t);

    PyObject* (*PyLong_FromLongLong)(long long);
    PyObject* (*PyLong_FromUnsignedLongLong)(unsigned long long);
    long long (*PyLong_AsLongLong)(PyObject*);
    unsigned long long (*PyLong_AsUnsignedLongLong)(PyObject*);
    PyObject* (*PyFloat_FromDouble)(double);
    double (*PyFloat_AsDouble)(PyObject*);
    PyObject* (*PyBool_FromLong)(long);
    PyObject* (*PyUnicode_FromStringAndSize)(const char*, Py_ssize_t);
    PyObject* (*PyUnicode_AsUTF8String)(PyObject*);
    int (*PyBytes_AsStringAndSize)(PyObject*, char**, Py_ssize_t*);

    PyObject* (*PyErr_Occurred)();
    void (*PyErr_Fetch)(PyObject**, PyObject**, PyObject**);
    void (*PyErr_NormalizeException)(PyObject**, PyObject**, PyObject**);
    void (*PyErr_Clear)();

    PyObject* None;
    PyObject* True;
    PyObject* False;
    PyObject* BoolType;
    PyObject* LongType;
    PyObject* FloatType;
    PyObject* UnicodeType;
    PyObject* BytesType;
    PyObject* TupleType;
    PyObject* ListType;
    PyObject* DictType;

    // The object's type, read from the object header whose layout the stable ABI fixes.
    PyObject* type_of(PyObject* o) const { return reinterpret_cast<PyObject* const*>(o)[1]; }
};

// The interpreter in use.
struct RuntimeInfo {
    std::string executable;
    std::string version;  // "3.11.2"
    std::string home;
    std::string library;
    std::vector<std::string> path;  // its module search path
};

// Starts the interpreter on first call and answers it afterwards; throws RuntimeError saying
// what was tried and why it failed. A failed attempt is not remembered: the next call looks
// again. Thread-safe.
const Api& runtime();
// The interpreter started by runtime(); only valid once runtime() has succeeded.
const RuntimeInfo& runtime_info();

// Holds the interpreter's global lock for one scope.
class Gil {
  public:
    explicit Gil(const Api& api) : api_(api), state_(api.PyGILState_Ensure()) {}
    ~Gil() { api_.PyGILState_Release(state_); }
    Gil(const Gil&) = delete;
    Gil& operator=(const Gil&) = delete;

  private:
    const Api& api_;
    int state_;
};

// An owned reference, released at scope end (with the global lock held).
class Ref {
  public:
    Ref() = default;
    Ref(const Api& api, PyObject* o) : api_(&api), o_(o) {}
    Ref(Ref&& other) noexcept : api_(other.api_), o_(other.o_) { other.o_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            api_ = other.api_;
            o_ = other.o_;
            other.o_ = nullptr;
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }

    PyObject* get() const { return o_; }
    explicit operator bool() const { return o_ != nullptr; }
    // Gives up ownership, e.g. to a tuple that steals the reference.
    PyObject* release() {
        PyObject* o = o_;
        o_ = nullptr;
        return o;
    }
    void reset() {
        if (o_) api_->Py_DecRef(o_);
        o_ = nullptr;
    }

  private:
    const Api* api_ = nullptr;
    PyObject* o_ = nullptr;
};

// The pending Python exception as "TypeError: text" (cleared); "unknown error" when none.
std::string take_exception(const Api& api);

// UTF-8 text of a str object (str() of anything else); empty on failure, with the error cleared.
std::string text_of(const Api& api, PyObject* o);

}  // namespace copier::mt5::python

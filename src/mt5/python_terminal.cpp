/*
 * Calls the functions of an imported Python module and turns their answers into JSON. load() gets
 * the runtime, imports the module and reads its constants. The call methods then take the global
 * lock, build an argument tuple, go through invoke() and pass the answer to record_answer(),
 * records_answer() or truth(). plain() converts JSON to Python and to_json() converts back; the
 * helpers expect the lock to be held already. Where a record or a list is asked for, None becomes
 * an empty optional, while a Python exception becomes a RuntimeError.
 */
#include "mt5/python_terminal.h"

#include <cmath>
#include <string_view>

#include "core/errors.h"

namespace copier::mt5 {

namespace {

using python::Api;
using python::Gil;
using python::Py_ssize_t;
using python::Ref;

// Deeper nesting than any terminal record has: a guard against self-referencing objects.
constexpr int MAX_DEPTH = 32;

// Request fields by the type the package checks them for.
bool is_float_field(std::string_view key) {
    // JSON may carry a volume of 1 as an integer; these fields are sent as Python floats whatever
    // number kind they arrive in.
    return key == "volume" || key == "price" || key == "sl" || key == "tp" || key == "stoplimit";
}

bool is_int_field(std::string_view key) {
    // The reverse case: whole numbers that arrive as doubles are sent as int. A field in neither
    // list keeps the type it has in the JSON.
    return key == "action" || key == "type" || key == "type_filling" || key == "type_time" ||
           key == "magic" || key == "deviation" || key == "position" || key == "position_by" ||
           key == "order" || key == "expiration";
}

// Adds a reference first, so that the Ref's later release balances it. Shared objects such as None
// need this, because the Ref would otherwise release a count it never took.
Ref borrowed(const Api& api, PyObject* o) {
    api.Py_IncRef(o);
    return Ref(api, o);
}

Ref text(const Api& api, std::string_view s) {
    // The length is passed explicitly, so the view needs no terminator. Text that is not valid
    // UTF-8 gives a null Ref with the Python exception pending.
    return Ref(api, api.PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// A JSON value as the plain Python value of the same kind.
Ref plain(const Api& api, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return borrowed(api, api.None);
        case Json::value_t::boolean:
            return Ref(api, api.PyBool_FromLong(v.get<bool>() ? 1 : 0));
        case Json::value_t::number_integer:
            return Ref(api, api.PyLong_FromLongLong(v.get<std::int64_t>()));
        // Kept apart from signed integers so that values above 9223372036854775807 arrive whole.
        case Json::value_t::number_unsigned:
            return Ref(api, api.PyLong_FromUnsignedLongLong(v.get<std::uint64_t>()));
        case Json::value_t::number_float:
            return Ref(api, api.PyFloat_FromDouble(v.get<double>()));
        case Json::value_t::string:
            return text(api, v.get_ref<const std::string&>());
        case Json::value_t::array: {
            Ref list(api, api.PyList_New(0));
            for (const Json& item : v) {
                Ref p = plain(api, item);
                // A null Ref tells the caller to fetch the exception, which is left pending here.
                // The partly built list is freed by its own Ref.
                if (!p || api.PyList_Append(list.get(), p.get()) != 0) return Ref();
            }
            return list;
        }
        case Json::value_t::object: {
            Ref dict(api, api.PyDict_New());
            for (const auto& [key, item] : v.items()) {
                Ref p = plain(api, item);
                // The dict takes its own reference to the value, so p still releases the one it
                // holds.
                if (!p || api.PyDict_SetItemString(dict.get(), key.c_str(), p.get()) != 0) {
                    return Ref();
                }
            }
            return dict;
        }
        default:
            return borrowed(api, api.None);
    }
}

// A request field with the Python type the package expects for it.
Ref request_value(const Api& api, const std::string& key, const Json& v) {
    if (v.is_number() && is_float_field(key)) {
        // For example "volume": 1 becomes 1.0.
        return Ref(api, api.PyFloat_FromDouble(v.get<double>()));
    }
    if (v.is_number_float() && is_int_field(key)) {
        const double d = v.get<double>();
        // A value of 10.0 becomes 10, while 10.5 stays a float and is left for the package to
        // judge. The bound lies just under 2^63 (about 9.223e18), beyond which the cast to long
        // long would be undefined.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) {
            return Ref(api, api.PyLong_FromLongLong(static_cast<long long>(d)));
        }
    }
    return plain(api, v);
}

// Declared ahead because containers and their elements convert each other recursively; depth
// counts the levels entered so far.
Json to_json(const Api& api, PyObject* o, int depth);

Json sequence_json(const Api& api, PyObject* o, int depth) {
    Json out = Json::array();
    const Py_ssize_t n = api.PySequence_Size(o);
    for (Py_ssize_t i = 0; i < n; ++i) {
        // PySequence_GetItem returns a new reference, which the Ref releases after each element is
        // converted.
        Ref item(api, api.PySequence_GetItem(o, i));
        if (!item) throw RuntimeError(python::take_exception(api));
        out.push_back(to_json(api, item.get(), depth + 1));
    }
    return out;
}

Json dict_json(const Api& api, PyObject* o, int depth) {
    Json out = Json::object();
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    // PyDict_Next lends the key and value without giving a reference, so neither goes into a Ref.
    // pos is its private cursor and must not be changed between calls.
    while (api.PyDict_Next(o, &pos, &key, &value)) {
        // Keys that are not strings are stored under their str() text, so the keys 1 and "1" would
        // share one entry and the later one would win.
        out[python::text_of(api, key)] = to_json(api, value, depth + 1);
    }
    return out;
}

Json integer_json(const Api& api, PyObject* o) {
    const long long i = api.PyLong_AsLongLong(o);
    // -1 is both a legal value and the error signal, so only a pending exception tells them apart.
    // A real -1 returns here, while 9223372036854775808 overflows and goes on to the unsigned
    // read.
    if (!(i == -1 && api.PyErr_Occurred())) return Json(static_cast<std::int64_t>(i));
    // The overflow error has to go before the next conversion, whose own check would otherwise see
    // it.
    api.PyErr_Clear();
    const unsigned long long u = api.PyLong_AsUnsignedLongLong(o);
    if (!(u == static_cast<unsigned long long>(-1) && api.PyErr_Occurred())) {
        return Json(static_cast<std::uint64_t>(u));
    }
    api.PyErr_Clear();
    // Beyond 64 bits: the nearest double rather than a failure.
    return Json(api.PyFloat_AsDouble(o));
}

bool is_instance(const Api& api, PyObject* o, PyObject* type) {
    const int r = api.PyObject_IsInstance(o, type);
    // A failed test counts as "no", and its error is cleared so that a later check does not
    // mistake it for its own.
    if (r < 0) api.PyErr_Clear();
    return r > 0;
}

// A Python value as JSON with its exact type: int -> integer, float -> double, str -> text,
// bool -> true/false, None -> null, records (anything with _asdict) and dicts -> objects,
// tuples and lists -> arrays. Anything else becomes its str() text.
Json to_json(const Api& api, PyObject* o, int depth) {
    // The outermost value has depth 0, so levels 0 to 32 pass and level 33 throws.
    if (depth > MAX_DEPTH) throw RuntimeError("answer nested too deeply");
    PyObject* type = api.type_of(o);
    if (o == api.None) return nullptr;
    // True and False are single objects, so comparing pointers gives the value. These exact-type
    // tests settle common values without calling into Python; subclasses are handled further down.
    if (type == api.BoolType) return o == api.True;
    if (type == api.LongType) return integer_json(api, o);
    if (type == api.FloatType) return api.PyFloat_AsDouble(o);
    if (type == api.UnicodeType) return python::text_of(api, o);
    if (type == api.TupleType || type == api.ListType) return sequence_json(api, o, depth);
    if (type == api.DictType) return dict_json(api, o, depth);
    // Must come before the instance test for tuples: a named tuple is a tuple too, and would
    // become an array without its field names.
    if (api.PyObject_HasAttrString(o, "_asdict")) {
        Ref asdict(api, api.PyObject_GetAttrString(o, "_asdict"));
        Ref none(api, api.PyTuple_New(0));
        // If the attribute lookup failed, the call is skipped and fields stays null, so one check
        // below reports either error.
        Ref fields(api, asdict ? api.PyObject_Call(asdict.get(), none.get(), nullptr) : nullptr);
        if (!fields) throw RuntimeError(python::take_exception(api));
        if (!is_instance(api, fields.get(), api.DictType)) {
            throw RuntimeError("_asdict() did not answer a dict");
        }
        // Passes depth unchanged, so a record and the dict made from it count as one level.
        return dict_json(api, fields.get(), depth);
    }
    // From here on subclasses are accepted: an IntEnum member, for example, becomes its number and
    // not its text. bool is tested before int because it is itself a subclass of int.
    if (is_instance(api, o, api.BoolType)) return api.PyObject_IsTrue(o) == 1;
    if (is_instance(api, o, api.LongType)) return integer_json(api, o);
    if (is_instance(api, o, api.FloatType)) return api.PyFloat_AsDouble(o);
    if (is_instance(api, o, api.UnicodeType)) return python::text_of(api, o);
    if (is_instance(api, o, api.DictType)) return dict_json(api, o, depth);
    if (is_instance(api, o, api.TupleType) || is_instance(api, o, api.ListType)) {
        return sequence_json(api, o, depth);
    }
    return python::text_of(api, o);
}

// Calls module.`name`(*args, **kwargs); the answer, or RuntimeError with the exception.
Ref invoke(const Api& api, PyObject* module, const char* name, PyObject* args,
           PyObject* kwargs = nullptr) {
    Ref function(api, api.PyObject_GetAttrString(module, name));
    Ref answer;
    if (function) answer = Ref(api, api.PyObject_Call(function.get(), args, kwargs));
    // Covers both a missing function and one that raised, with the function name in front, as in
    // "order_send: TypeError: ...".
    if (!answer) throw RuntimeError(std::string(name) + ": " + python::take_exception(api));
    return answer;
}

// A tuple of the given owned values (null entries fail the whole tuple).
template <class... Refs>
Ref tuple_of(const Api& api, Refs&&... items) {
    Ref tuple(api, api.PyTuple_New(sizeof...(items)));
    [[maybe_unused]] Py_ssize_t i = 0;
    bool complete = true;
    (
        [&](Ref& item) {
            if (!item) complete = false;
            // The tuple steals what it is given, hence release(). A failed item is replaced by
            // None so that each slot is filled; the exception it left pending is thrown after the
            // loop.
            api.PyTuple_SetItem(tuple.get(), i++,
                                item ? item.release() : borrowed(api, api.None).release());
        }(items),
        ...);
    if (!complete) throw RuntimeError(python::take_exception(api));
    return tuple;
}

std::optional<Json> record_answer(const Api& api, const Ref& answer) {
    // None is kept apart from data: the caller gets an empty optional, not a JSON null.
    if (answer.get() == api.None) return std::nullopt;
    return to_json(api, answer.get(), 0);
}

std::optional<std::vector<Json>> records_answer(const Api& api, const Ref& answer,
                                                const char* name) {
    // An empty sequence gives an empty vector, so "no records" and "no answer" remain
    // distinguishable.
    if (answer.get() == api.None) return std::nullopt;
    Json items = to_json(api, answer.get(), 0);
    if (!items.is_array()) throw RuntimeError(std::string(name) + " answered no sequence");
    std::vector<Json> out;
    out.reserve(items.size());
    for (auto& item : items) out.push_back(std::move(item));
    return out;
}

bool truth(const Api& api, const Ref& answer) {
    const int r = api.PyObject_IsTrue(answer.get());
    // A failing truth test counts as false, and its error must not stay pending for the next
    // Python call.
    if (r < 0) api.PyErr_Clear();
    return r == 1;
}

}  // namespace

// Stores the pointer without adding a reference; load() hands over the one it owned.
PythonTerminal::PythonTerminal(const Api& api, PyObject* module) : api_(api), module_(module) {}

std::shared_ptr<PythonTerminal> PythonTerminal::load(const std::string& module) {
    const Api& api = python::runtime();
    // The lock is declared before the Refs because locals are destroyed in reverse order: each Ref
    // must be released while the lock is still held. The other methods follow the same order.
    Gil gil(api);
    // A package installed since the last attempt must be seen: forget the cached folder listings.
    Ref importlib(api, api.PyImport_ImportModule("importlib"));
    Ref invalidate =
        importlib ? Ref(api, api.PyObject_GetAttrString(importlib.get(), "invalidate_caches"))
                  : Ref();
    Ref no_args(api, api.PyTuple_New(0));
    if (!invalidate || !Ref(api, api.PyObject_Call(invalidate.get(), no_args.get(), nullptr))) {
        // Refreshing the caches is only a help, so its failure is dropped and the import below
        // decides.
        api.PyErr_Clear();
    }
    Ref imported(api, api.PyImport_ImportModule(module.c_str()));
    if (!imported) {
        // Which interpreter lacks the package is what a trader needs to know to install it.
        const auto& info = python::runtime_info();
        throw RuntimeError("import " + module + " failed: " + python::take_exception(api) +
                           " (Python " + info.version + " at " + info.executable + ")");
    }
    LibraryConstants c;
    // Answers nothing for a name that is absent or not an integer and clears the error, which
    // leaves the caller to decide whether that matters.
    const auto read = [&](const char* name) -> std::optional<int> {
        Ref value(api, api.PyObject_GetAttrString(imported.get(), name));
        if (!value) {
            api.PyErr_Clear();
            return std::nullopt;
        }
        const long long v = api.PyLong_AsLongLong(value.get());
        if (v == -1 && api.PyErr_Occurred()) {
            api.PyErr_Clear();
            return std::nullopt;
        }
        return static_cast<int>(v);
    };
    // Throws on the first missing constant, before a terminal exists; the imported module's
    // reference is then released by its Ref.
    const auto required = [&](const char* name, int& slot) {
        const auto v = read(name);
        if (!v) throw RuntimeError(module + " has no integer constant " + name);
        slot = *v;
    };
    required("TRADE_ACTION_DEAL", c.TRADE_ACTION_DEAL);
    required("TRADE_ACTION_SLTP", c.TRADE_ACTION_SLTP);
    required("ORDER_TYPE_BUY", c.ORDER_TYPE_BUY);
    required("ORDER_TYPE_SELL", c.ORDER_TYPE_SELL);
    required("ORDER_TIME_GTC", c.ORDER_TIME_GTC);
    required("TRADE_RETCODE_PLACED", c.TRADE_RETCODE_PLACED);
    required("TRADE_RETCODE_DONE", c.TRADE_RETCODE_DONE);
    required("TRADE_RETCODE_DONE_PARTIAL", c.TRADE_RETCODE_DONE_PARTIAL);
    required("POSITION_TYPE_BUY", c.POSITION_TYPE_BUY);
    // The filling modes are optional: a module without one of them still loads, and the field
    // stays empty.
    c.ORDER_FILLING_FOK = read("ORDER_FILLING_FOK");
    c.ORDER_FILLING_IOC = read("ORDER_FILLING_IOC");
    c.ORDER_FILLING_RETURN = read("ORDER_FILLING_RETURN");

    // release() passes the module reference on to the terminal, so the Ref does not drop it when
    // load() returns.
    std::shared_ptr<PythonTerminal> terminal(new PythonTerminal(api, imported.release()));
    terminal->constants_ = c;
    return terminal;
}

bool PythonTerminal::initialize(const std::optional<std::string>& path) {
    Gil gil(api_);
    // Without a path the function is called with no arguments at all, which is not the same as
    // passing None.
    Ref args = path ? tuple_of(api_, text(api_, *path)) : tuple_of(api_);
    return truth(api_, invoke(api_, module_, "initialize", args.get()));
}

void PythonTerminal::shutdown() {
    Gil gil(api_);
    // The temporary tuple lives until the end of the full expression, so the raw pointer from
    // get() is valid throughout the call. The answer is ignored, but an exception still reaches
    // the caller.
    invoke(api_, module_, "shutdown", tuple_of(api_).get());
}

std::string PythonTerminal::last_error() {
    Gil gil(api_);
    try {
        Ref answer = invoke(api_, module_, "last_error", tuple_of(api_).get());
        // repr keeps the whole answer in one text: a tuple of 1 and 'Success' reads "(1,
        // 'Success')".
        Ref repr(api_, api_.PyObject_Repr(answer.get()));
        if (!repr) return "last_error: " + python::take_exception(api_);
        return python::text_of(api_, repr.get());
    } catch (const Error& e) {
        // The description of a failure must not become a failure of its own.
        return e.what();
    }
}

std::optional<Json> PythonTerminal::account_info() {
    Gil gil(api_);
    // The answer is fully copied into JSON before the lock is released, so the result holds no
    // Python references and can be used on any thread.
    return record_answer(api_, invoke(api_, module_, "account_info", tuple_of(api_).get()));
}

std::optional<Json> PythonTerminal::terminal_info() {
    Gil gil(api_);
    return record_answer(api_, invoke(api_, module_, "terminal_info", tuple_of(api_).get()));
}

std::optional<std::vector<Json>> PythonTerminal::symbols_get() {
    Gil gil(api_);
    return records_answer(api_, invoke(api_, module_, "symbols_get", tuple_of(api_).get()),
                          "symbols_get");
}

std::optional<Json> PythonTerminal::symbol_info(const std::string& symbol) {
    Gil gil(api_);
    // A symbol that is not valid UTF-8 makes tuple_of() throw, before the module is called.
    Ref args = tuple_of(api_, text(api_, symbol));
    return record_answer(api_, invoke(api_, module_, "symbol_info", args.get()));
}

bool PythonTerminal::symbol_select(const std::string& symbol, bool enable) {
    Gil gil(api_);
    // Passes a real Python bool, not the integer 1 or 0.
    Ref args = tuple_of(api_, text(api_, symbol), Ref(api_, api_.PyBool_FromLong(enable ? 1 : 0)));
    return truth(api_, invoke(api_, module_, "symbol_select", args.get()));
}

std::optional<Json> PythonTerminal::symbol_info_tick(const std::string& symbol) {
    Gil gil(api_);
    Ref args = tuple_of(api_, text(api_, symbol));
    return record_answer(api_, invoke(api_, module_, "symbol_info_tick", args.get()));
}

std::optional<std::vector<Json>> PythonTerminal::positions_get(
    const std::optional<std::uint64_t>& ticket) {
    Gil gil(api_);
    // Stays null without a ticket, which PyObject_Call accepts as "no keyword arguments", so the
    // call carries no filter.
    Ref kwargs;
    if (ticket) {
        kwargs = Ref(api_, api_.PyDict_New());
        Ref value(api_, api_.PyLong_FromUnsignedLongLong(*ticket));
        api_.PyDict_SetItemString(kwargs.get(), "ticket", value.get());
    }
    Ref answer = invoke(api_, module_, "positions_get", tuple_of(api_).get(), kwargs.get());
    return records_answer(api_, answer, "positions_get");
}

std::optional<std::vector<Json>> PythonTerminal::history_deals_get(std::uint64_t position) {
    Gil gil(api_);
    Ref kwargs(api_, api_.PyDict_New());
    // The unsigned conversion keeps the full 64-bit range of the identifier.
    Ref value(api_, api_.PyLong_FromUnsignedLongLong(position));
    api_.PyDict_SetItemString(kwargs.get(), "position", value.get());
    Ref answer = invoke(api_, module_, "history_deals_get", tuple_of(api_).get(), kwargs.get());
    return records_answer(api_, answer, "history_deals_get");
}

// Returns a new reference that the caller must own. Only top-level fields get the type correction
// of request_value(); nested values are converted as they are. A request that is not an object
// gives an empty dict.
PyObject* PythonTerminal::request_dict(const Api& api, const Json& request) {
    Ref dict(api, api.PyDict_New());
    if (request.is_object()) {
        for (const auto& [key, value] : request.items()) {
            Ref item = request_value(api, key, value);
            if (!item || api.PyDict_SetItemString(dict.get(), key.c_str(), item.get()) != 0) {
                throw RuntimeError("order_send: " + python::take_exception(api));
            }
        }
    }
    return dict.release();
}

std::optional<Json> PythonTerminal::order_send(const Json& request) {
    Gil gil(api_);
    // A request of {"volume": 1, "magic": 7.0} reaches the package as {"volume": 1.0, "magic": 7}.
    // One that is not an object is passed on in its plain form, so the package itself answers for
    // it.
    Ref args = tuple_of(
        api_, request.is_object() ? Ref(api_, request_dict(api_, request)) : plain(api_, request));
    return record_answer(api_, invoke(api_, module_, "order_send", args.get()));
}

std::optional<Json> PythonTerminal::call(const std::string& function, const Json& args,
                                         const Json& kwargs) {
    Gil gil(api_);
    // Anything but an array counts as no positional arguments.
    const std::size_t n = args.is_array() ? args.size() : 0;
    Ref tuple(api_, api_.PyTuple_New(static_cast<Py_ssize_t>(n)));
    for (std::size_t i = 0; i < n; ++i) {
        Ref item = plain(api_, args[i]);
        if (!item) throw RuntimeError(function + ": " + python::take_exception(api_));
        // The tuple takes over the reference, so item has to let go of it.
        api_.PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    // Empty or non-object keyword arguments become a null pointer, the same as giving none.
    Ref named = kwargs.is_object() && !kwargs.empty() ? plain(api_, kwargs) : Ref();
    return record_answer(api_, invoke(api_, module_, function.c_str(), tuple.get(), named.get()));
}

std::string PythonTerminal::package_version() {
    Gil gil(api_);
    Ref version(api_, api_.PyObject_GetAttrString(module_, "__version__"));
    if (!version) {
        // A module without a version is no error: the answer is empty and the lookup failure is
        // cleared.
        api_.PyErr_Clear();
        return {};
    }
    return python::text_of(api_, version.get());
}

}  // namespace copier::mt5

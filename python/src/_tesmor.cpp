// tesmor._tesmor: the thin binding of libtesmor's C API. The Pythonic surface (records,
// keyword arguments, exceptions with file names) lives in the tesmor package around it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <tesmor/tesmor.h>

#include "frontend/json.h"
#include "frontend/names.h"
#include "frontend/output.h"
#include "frontend/stream.h"

namespace py = pybind11;

namespace {

// Raised as Failure(code, errno): the package turns it into OSError, ValueError or tesmor.Error,
// since only it knows which file name the failure belongs to.
PyObject* failure_type = nullptr;

[[noreturn]] void fail(int code, int err) {
    PyErr_SetObject(failure_type, py::make_tuple(code, err).ptr());
    throw py::error_already_set();
}

// The package's records an answer is made as, handed over once by the package (set_records):
// built here, the answer costs no Python call. Held for the interpreter's life, as failure_type.
struct record_types {
    PyObject* match = nullptr;
    PyObject* detail = nullptr;
    PyObject* payload = nullptr;
    PyObject* tables = nullptr;   // {table code: name}
    PyObject* levels = nullptr;   // {confidence level: name}
    // Match's fields, interned, in the order the class declares them, and a dict of them all
    // that each answer's starts as a copy of: filling a copy is cheaper than growing a new dict.
    PyObject* fields[11] = {};
    PyObject* blank = nullptr;
} records;

const char* const match_fields[] = {"path", "type", "extension", "credit", "mime", "table",
                                    "row", "offset", "known", "confidence", "detail"};

void set_records(py::handle match, py::handle detail, py::handle payload, py::dict tables, py::dict levels) {
    const py::handle given[] = {match, detail, payload, tables, levels};
    PyObject** kept[] = {&records.match, &records.detail, &records.payload, &records.tables, &records.levels};
    for (std::size_t i = 0; i < 5; ++i) {
        Py_XDECREF(*kept[i]);
        *kept[i] = given[i].inc_ref().ptr();
    }
    if (records.blank) return;
    py::dict blank;
    for (std::size_t i = 0; i < 11; ++i) {
        if (!(records.fields[i] = PyUnicode_InternFromString(match_fields[i]))) throw py::error_already_set();
        blank[records.fields[i]] = py::none();
    }
    records.blank = blank.release().ptr();
}

py::object text_or_none(const char* t) { return t && *t ? py::object(py::str(t)) : py::none(); }

// The Detail of d, None standing for what it lacks (all of it when no family applies).
py::object detail_record(const tesmor_detail& d) {
    py::dict facts;
    for (unsigned i = 0; i < d.fact_count; ++i) facts[py::str(d.facts[i].key)] = py::str(d.facts[i].value);
    py::object payload = py::none();
    if (d.has_payload)
        payload = py::handle(records.payload)(d.payload_offset,
                                              d.payload_size >= 0 ? py::object(py::int_(d.payload_size)) : py::none());
    return py::handle(records.detail)(text_or_none(d.family), text_or_none(d.version), facts, payload,
                                      text_or_none(d.unpack), text_or_none(d.silent));
}

// The Match of m for the file named path (None for content), with its detail when one was asked
// for. Made as object.__new__ and its fields' dict at once: a frozen dataclass's __init__ sets
// each field through object.__setattr__, a Python call per field.
py::object match_record(const tesmor_match& m, const tesmor_detail* d, py::handle path) {
    if (!records.match) throw py::type_error("tesmor._tesmor.set_records was not called");
    const bool known = m.table != TESMOR_TABLE_NONE;
    const auto name_of = [](PyObject* names, int code) {
        PyObject* n = PyDict_GetItemWithError(names, py::int_(code).ptr());
        if (!n && PyErr_Occurred()) throw py::error_already_set();
        return py::reinterpret_borrow<py::object>(n ? n : Py_None);
    };
    const py::object values[] = {
        py::reinterpret_borrow<py::object>(path),
        py::str(m.type),
        py::str(m.extension),
        py::str(m.credit),
        py::str(m.mime),
        known ? name_of(records.tables, m.table) : py::none(),
        known ? py::object(py::int_(m.row)) : py::none(),
        known ? py::object(py::int_(m.offset)) : py::none(),
        py::bool_(known),
        known ? name_of(records.levels, m.confidence) : py::none(),
        d ? detail_record(*d) : py::none(),
    };
    const py::object dict = py::reinterpret_steal<py::object>(PyDict_Copy(records.blank));
    if (!dict) throw py::error_already_set();
    for (std::size_t i = 0; i < 11; ++i)
        if (PyDict_SetItem(dict.ptr(), records.fields[i], values[i].ptr()) != 0) throw py::error_already_set();
    const py::tuple no_args;
    auto* type = reinterpret_cast<PyTypeObject*>(records.match);
    const py::object out = py::reinterpret_steal<py::object>(PyBaseObject_Type.tp_new(type, no_args.ptr(), nullptr));
    if (!out || PyObject_GenericSetDict(out.ptr(), dict.ptr(), nullptr) != 0) throw py::error_already_set();
    return out;
}

py::tuple hit_tuple(const tesmor_carve_hit& h) {
    return py::make_tuple(h.kind, h.name, h.extension, h.offset);
}

// A contiguous read-only view of any object with the buffer protocol, released with the view.
class byte_view {
public:
    explicit byte_view(py::handle obj) {
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    ~byte_view() { PyBuffer_Release(&view_); }
    byte_view(const byte_view&) = delete;
    byte_view& operator=(const byte_view&) = delete;
    const void* data() const { return view_.buf; }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
};

// Python's str for a name as the system spells it, undecodable bytes kept (os.fsdecode).
py::str fs_str(const std::string& name) {
    PyObject* s = PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// The system's spelling of a name given as str (os.fsencode) or bytes.
std::string fs_bytes(py::handle name) {
    if (PyBytes_Check(name.ptr())) return py::cast<std::string>(name);
    PyObject* b = PyUnicode_EncodeFSDefault(name.ptr());
    if (b == nullptr) throw py::error_already_set();
    return py::cast<std::string>(py::reinterpret_steal<py::bytes>(b));
}

// Identifications share a set while a load may add to it: a load waits until those in flight are
// done and those that start meanwhile wait for it, so none sees a set half loaded. A waiting load
// goes before new identifications, so that a steady stream of them cannot hold it off.
class load_gate {
public:
    void lock_shared() {
        std::unique_lock<std::mutex> l(m_);
        free_.wait(l, [&] { return !loading_ && loads_waiting_ == 0; });
        ++readers_;
    }
    void unlock_shared() {
        std::lock_guard<std::mutex> l(m_);
        if (--readers_ == 0) free_.notify_all();
    }
    void lock() {
        std::unique_lock<std::mutex> l(m_);
        ++loads_waiting_;
        free_.wait(l, [&] { return !loading_ && readers_ == 0; });
        --loads_waiting_;
        loading_ = true;
    }
    void unlock() {
        std::lock_guard<std::mutex> l(m_);
        loading_ = false;
        free_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable free_;
    unsigned readers_ = 0, loads_waiting_ = 0;
    bool loading_ = false;
};

// Rows parsed from signature texts, for the identify calls.
class signatures {
public:
    signatures() {
        if (tesmor_signatures_new(&set_) != TESMOR_OK) throw std::bad_alloc();
    }
    ~signatures() { tesmor_signatures_free(set_); }
    signatures(const signatures&) = delete;
    signatures& operator=(const signatures&) = delete;

    // Adds the rows of a signature file's text, name standing for it in reports; the problems
    // found, as (file, line, is_error, message). A text with a line in error adds nothing.
    py::list parse(const std::string& name, const py::bytes& text) {
        const std::string t = text;
        std::vector<std::tuple<std::string, unsigned, bool, std::string>> found;
        int rc;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<load_gate> loading(gate_);
            rc = tesmor_signatures_parse(
                set_, name.c_str(), t.data(), t.size(),
                [](void* ctx, const char* file, unsigned line, int code, const char* message) {
                    static_cast<decltype(found)*>(ctx)->emplace_back(file, line, code != 0, message);
                },
                &found);
            rows_ = tesmor_signatures_count(set_);
        }
        if (rc != TESMOR_OK && rc != TESMOR_E_SYNTAX) fail(rc, 0);
        py::list out;
        for (const auto& [file, line, error, message] : found) out.append(py::make_tuple(file, line, error, message));
        return out;
    }

    // Without waiting for a load in progress: the rows there were before it.
    std::size_t count() const { return rows_; }

    // Held by an identification for as long as it reads the set; taken without the GIL.
    class reading {
    public:
        explicit reading(const signatures* s) : s_(s) {
            if (s_) s_->gate_.lock_shared();
        }
        ~reading() {
            if (s_) s_->gate_.unlock_shared();
        }
        reading(const reading&) = delete;
        reading& operator=(const reading&) = delete;
        const tesmor_signatures* get() const { return s_ ? s_->set_ : nullptr; }

    private:
        const signatures* s_;
    };

private:
    tesmor_signatures* set_ = nullptr;
    mutable load_gate gate_;
    std::atomic<std::size_t> rows_{0};
};

// How to identify, as tesmor.Options hands it over: (flags, signatures or None, min_confidence,
// detail), the fields of the library's options.
struct how {
    unsigned flags;
    const signatures* set;
    int min_confidence;
    bool detail;
};

// Read from the tuple item by item: pybind11's caster for a tuple holding a class tries the
// attribute of its cross-module conduit on None, an AttributeError raised and dropped per call.
how how_of(py::handle given) {
    PyObject* t = given.ptr();
    if (!PyTuple_Check(t) || PyTuple_GET_SIZE(t) != 4)
        throw py::type_error("how is (flags, signatures or None, min_confidence, detail)");
    PyObject* set = PyTuple_GET_ITEM(t, 1);
    return {py::cast<unsigned>(PyTuple_GET_ITEM(t, 0)), set == Py_None ? nullptr : py::cast<const signatures*>(set),
            py::cast<int>(PyTuple_GET_ITEM(t, 2)), PyObject_IsTrue(PyTuple_GET_ITEM(t, 3)) == 1};
}

// The library's options for how, with the set as read, and d to fill when how asks for the
// detail (d's size is set here).
tesmor_options options_of(const how& h, const signatures::reading& set, tesmor_detail* d = nullptr) {
    tesmor_options o{};
    o.size = sizeof o;
    o.flags = h.flags;
    o.extra = set.get();
    o.min_confidence = h.min_confidence;
    if (d && h.detail) {
        d->size = sizeof *d;
        o.detail = d;
    }
    return o;
}

bool wants_detail(const how& h) { return h.detail; }

// The Match for the file at path, a str given to the C library as os.fsencode spells it.
py::object identify_path(py::handle path, py::handle given) {
    const how h = how_of(given);
    PyObject* encoded = PyUnicode_EncodeFSDefault(path.ptr());
    if (encoded == nullptr) throw py::error_already_set();
    const py::bytes name = py::reinterpret_steal<py::bytes>(encoded);
    const char* p = PyBytes_AS_STRING(encoded);
    tesmor_match m{};
    m.size = sizeof m;
    tesmor_detail d{};
    int rc, err;
    {
        py::gil_scoped_release nogil;
        const signatures::reading set(h.set);
        const tesmor_options o = options_of(h, set, &d);
        rc = tesmor_identify_path_ex(p, &o, &m);
        err = errno;
    }
    if (rc != TESMOR_OK) fail(rc, err);
    return match_record(m, wants_detail(h) ? &d : nullptr, path);
}

// ---- identify's front door -------------------------------------------------------------------
// The calls most programs make, a str path with every option at its default (given or left
// out), answered here without entering Python: a C function takes the keywords as a tuple of
// names beside their values, so giving the defaults costs what giving nothing does. Any other
// call, and a file that cannot be read (whose error the package words), goes to the package's
// own identify. One door, made once by the package.
PyObject* door_fallback = nullptr;   // the package's identify
PyObject* door_defaults = nullptr;   // the options at their defaults, as the package hands them over

// The keywords and their defaults; the names interned, as a call's own keyword names are, so
// that most are matched by their address alone.
struct keyword_default {
    const char* name;
    PyObject* value;   // Py_False or Py_None; null for min_confidence's "low"
    PyObject* interned;
};
keyword_default keyword_defaults[] = {{"force_sfx", Py_False, nullptr}, {"deep", Py_False, nullptr},
                                      {"modern", Py_False, nullptr},    {"detail", Py_False, nullptr},
                                      {"signatures", Py_None, nullptr}, {"options", Py_None, nullptr},
                                      {"min_confidence", nullptr, nullptr}};

bool is_default_value(const keyword_default& k, PyObject* value) {
    if (k.value) return value == k.value;
    return PyUnicode_CheckExact(value) && PyUnicode_CompareWithASCIIString(value, "low") == 0;
}

// Whether a keyword's value is its option's default: False, None, or "low".
bool is_default(PyObject* name, PyObject* value) {
    for (const keyword_default& k : keyword_defaults)
        if (name == k.interned) return is_default_value(k, value);
    for (const keyword_default& k : keyword_defaults)
        if (PyUnicode_CompareWithASCIIString(name, k.name) == 0) return is_default_value(k, value);
    return false;
}

PyObject* identify_door(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
    bool plain = (n == 1 || (n == 2 && args[1] == Py_None)) && PyUnicode_CheckExact(args[0]) &&
                 PyUnicode_FindChar(args[0], 0, 0, PyUnicode_GET_LENGTH(args[0]), 1) == -1;
    for (Py_ssize_t i = 0; plain && kwnames && i < PyTuple_GET_SIZE(kwnames); ++i)
        plain = is_default(PyTuple_GET_ITEM(kwnames, i), args[n + i]);
    if (plain) {
        try {
            return identify_path(args[0], door_defaults).release().ptr();
        } catch (...) {
            PyErr_Clear();   // the package's identify raises what the failure means
        }
    }
    return PyObject_Vectorcall(door_fallback, args, nargsf, kwnames);
}

PyMethodDef door_def{"identify", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(identify_door)),
                     METH_FASTCALL | METH_KEYWORDS, nullptr};

// The door, standing for fallback as package.identify (its name, doc and pickling by name).
py::object front_door(py::handle package, py::handle fallback, py::handle defaults) {
    if (door_fallback) throw py::value_error("identify's door is made once");
    for (keyword_default& k : keyword_defaults)
        if (!(k.interned = PyUnicode_InternFromString(k.name))) throw py::error_already_set();
    door_fallback = py::reinterpret_borrow<py::object>(fallback).release().ptr();
    door_defaults = py::reinterpret_borrow<py::object>(defaults).release().ptr();
    static const std::string doc = "identify(source, options=None, **fields)\n--\n\n" +
                                   py::str(fallback.attr("__doc__")).cast<std::string>();
    door_def.ml_doc = doc.c_str();
    const py::object module_name = package.attr("__name__");
    PyObject* f = PyCFunction_NewEx(&door_def, package.ptr(), module_name.ptr());
    if (!f) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(f);
}

py::object identify_buffer(const py::object& data, py::handle given) {
    const how h = how_of(given);
    const byte_view view(data);
    tesmor_match m{};
    m.size = sizeof m;
    tesmor_detail d{};
    int rc;
    {
        py::gil_scoped_release nogil;
        const signatures::reading set(h.set);
        const tesmor_options o = options_of(h, set, &d);
        rc = tesmor_identify_buffer_ex(view.data(), view.size(), &o, &m);
    }
    if (rc != TESMOR_OK) fail(rc, 0);
    return match_record(m, wants_detail(h) ? &d : nullptr, py::none());
}

// The Python read_at of identify_reader. The C library calls it without the GIL, so it takes
// the GIL back; an exception it raises is kept here and raised again once the C call returns.
struct reader_ctx {
    py::handle read_at;
    PyObject* exc_type = nullptr;
    PyObject* exc_value = nullptr;
    PyObject* exc_trace = nullptr;

    // For the callers that write a "cannot read" line in place of raising.
    void forget_raised() {
        Py_XDECREF(exc_type);
        Py_XDECREF(exc_value);
        Py_XDECREF(exc_trace);
        exc_type = exc_value = exc_trace = nullptr;
    }
};

long long read_through_python(void* opaque, uint64_t offset, void* buf, std::size_t len) {
    auto* ctx = static_cast<reader_ctx*>(opaque);
    py::gil_scoped_acquire gil;
    try {
        const py::object got = ctx->read_at(offset, len);
        const byte_view view(got);
        if (view.size() > len)
            throw py::value_error("read_at(" + std::to_string(offset) + ", " + std::to_string(len) + ") returned " +
                                  std::to_string(view.size()) + " bytes");
        std::memcpy(buf, view.data(), view.size());
        return static_cast<long long>(view.size());
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception&) {
        py::detail::translate_exception(std::current_exception());
    }
    PyErr_Fetch(&ctx->exc_type, &ctx->exc_value, &ctx->exc_trace);
    return -1;
}

// Identifies the file ctx's read_at fetches, without the GIL; what read_at raised stays in ctx.
int identify_by_ranges(uint64_t size, reader_ctx* ctx, const how& h, tesmor_match* m, tesmor_detail* d) {
    py::gil_scoped_release nogil;
    const signatures::reading set(h.set);
    const tesmor_options o = options_of(h, set, d);
    return tesmor_identify_reader_ex(size, read_through_python, ctx, &o, m);
}

// The Match for the file read_at fetches, named name (None for none).
py::object identify_reader(uint64_t size, const py::object& read_at, py::handle given, py::handle name) {
    const how h = how_of(given);
    reader_ctx ctx;
    ctx.read_at = read_at;
    tesmor_match m{};
    m.size = sizeof m;
    tesmor_detail d{};
    const int rc = identify_by_ranges(size, &ctx, h, &m, &d);
    if (ctx.exc_type != nullptr) {
        PyErr_Restore(ctx.exc_type, ctx.exc_value, ctx.exc_trace);
        throw py::error_already_set();
    }
    if (rc != TESMOR_OK) fail(rc, 0);
    return match_record(m, wants_detail(h) ? &d : nullptr, name);
}

// A file object that cannot seek, fed to the command line's stream reader as it is read.
class stream {
public:
    explicit stream(py::handle given) : how_(how_of(given)), source_(how_.flags) {}

    void add(const py::object& data) {
        const byte_view view(data);
        bool ok;
        int err;
        {
            py::gil_scoped_release nogil;
            ok = source_.add(view.data(), view.size());
            err = errno;
        }
        if (!ok) fail(TESMOR_E_READ, err);
    }

    // The Match for what was added, named name (None for none).
    py::object identify(py::handle name) {
        tesmor_match m{};
        m.size = sizeof m;
        tesmor_detail d{};
        int rc;
        {
            py::gil_scoped_release nogil;
            const signatures::reading set(how_.set);
            rc = source_.identify(options_of(how_, set, &d), &m);
        }
        if (rc != TESMOR_OK) fail(rc, 0);
        return match_record(m, wants_detail(how_) ? &d : nullptr, name);
    }

private:
    how how_;
    stream_source source_;
};

identify_style json_style(bool explain, const how* h = nullptr) {
    identify_style st;
    st.format = identify_format::json;
    st.explain = explain;
    st.detail = h && wants_detail(*h);
    // The package answers from the tables unless asked for a detail: tesmor --json --no-detail.
    st.analyze = st.detail;
    return st;
}

// The lines of tesmor --json for local files, each given as its name (str or bytes) or as
// (name shown, path read), with the GIL released for the whole batch; and how many of them
// could not be read.
py::tuple json_lines(const py::list& names, py::handle given, bool explain) {
    const how h = how_of(given);
    std::vector<std::pair<std::string, std::string>> files;
    files.reserve(names.size());
    for (py::handle n : names) {
        if (PyTuple_Check(n.ptr())) {
            const py::tuple pair = py::reinterpret_borrow<py::tuple>(n);
            if (pair.size() != 2) throw py::value_error("a name is a str, bytes or (shown, path)");
            files.emplace_back(fs_bytes(pair[0]), fs_bytes(pair[1]));
        } else {
            std::string name = fs_bytes(n);
            files.emplace_back(name, std::move(name));
        }
    }
    std::string text;
    std::size_t failed = 0;
    {
        py::gil_scoped_release nogil;
        const signatures::reading set(h.set);
        const identify_style st = json_style(explain, &h);
        for (const auto& [shown, path] : files) {
            tesmor_match m{};
            m.size = sizeof m;
            tesmor_detail d{};
            const tesmor_options o = options_of(h, set, &d);
            const int rc = tesmor_identify_path_ex(to_utf8(path).c_str(), &o, &m);
            const printed p = identify_line(st, shown, rc, m, &d);
            text += p.out;
            failed += p.failed;
        }
    }
    return py::make_tuple(py::str(text), failed);
}

// The line of tesmor --json for a file read_at fetches by ranges, and whether it could not be
// read; a read_at that raises makes the file's "cannot read" line.
py::tuple reader_json_line(const py::bytes& shown, uint64_t size, const py::object& read_at, py::handle given,
                           bool explain) {
    const how h = how_of(given);
    reader_ctx ctx;
    ctx.read_at = read_at;
    tesmor_match m{};
    m.size = sizeof m;
    tesmor_detail d{};
    int rc = identify_by_ranges(size, &ctx, h, &m, &d);
    if (ctx.exc_type != nullptr) {
        ctx.forget_raised();
        rc = TESMOR_E_READ;
    }
    const printed p = identify_line(json_style(explain, &h), shown, rc, m, &d);
    return py::make_tuple(py::str(p.out), p.failed);
}

// The line of tesmor --json for a file that gives the result code rc before it is read.
py::str error_json_line(const py::bytes& shown, int rc) {
    return py::str(identify_line(json_style(false), shown, rc, tesmor_match{}).out);
}

// The files below a directory in the order of tesmor --recursive, and the messages for what
// cannot be listed.
py::tuple walk(const py::bytes& dir) {
    std::vector<named> found;
    {
        py::gil_scoped_release nogil;
        tree_walk w{std::string(dir)};
        for (named n; w.next(n);) found.push_back(std::move(n));
    }
    py::list files, failures;
    for (const named& n : found) (n.failure ? failures : files).append(fs_str(n.text));
    return py::make_tuple(files, failures);
}

// The names of a list file ("-": standard input) as tesmor --files-from reads them.
class names_of_list {
public:
    names_of_list(const py::bytes& list, char separator) {
        if (!list_.open(std::string(list), separator)) fail(TESMOR_E_OPEN, errno);
    }
    names_of_list(const names_of_list&) = delete;
    names_of_list& operator=(const names_of_list&) = delete;

    py::bytes next() {
        std::string name;
        bool more;
        {
            py::gil_scoped_release nogil;
            more = list_.next(name);
        }
        if (!more) throw py::stop_iteration();
        return py::bytes(name);
    }

private:
    name_list list_;
};

py::list rows() {
    py::list out;
    const std::size_t n = tesmor_row_count();
    for (std::size_t i = 0; i < n; ++i) {
        tesmor_row r{};
        r.size = sizeof r;
        if (tesmor_row_get(i, &r) != TESMOR_OK) fail(TESMOR_E_INVALID, 0);
        out.append(py::make_tuple(r.table, r.row, r.type, r.extension, r.credit, r.mime, r.offset,
                                  py::bytes(reinterpret_cast<const char*>(r.bytes), r.length)));
    }
    return out;
}

void collect_block(void* ctx, uint64_t offset, uint64_t, double entropy) {
    static_cast<std::vector<std::pair<uint64_t, double>>*>(ctx)->emplace_back(offset, entropy);
}

// (length, entropy, packed, percent, blocks): blocks is None when block_size is 0.
py::tuple entropy_path(const py::bytes& path, uint64_t block_size) {
    const std::string p = path;
    std::vector<std::pair<uint64_t, double>> blocks;
    tesmor_entropy e{};
    e.size = sizeof e;
    int rc, err;
    {
        py::gil_scoped_release nogil;
        rc = tesmor_entropy_path(p.c_str(), 0, block_size, collect_block, &blocks, &e);
        err = errno;
    }
    if (rc != TESMOR_OK) fail(rc, err);
    py::object profile = py::none();
    if (block_size > 0) profile = py::cast(blocks);
    return py::make_tuple(e.length, e.entropy, e.packed != 0, e.percent, profile);
}

py::tuple carve_search(const py::bytes& path, uint64_t start) {
    const std::string p = path;
    tesmor_carve_hit h{};
    h.size = sizeof h;
    int rc, err;
    {
        py::gil_scoped_release nogil;
        rc = tesmor_carve_search(p.c_str(), start, 0, &h);
        err = errno;
    }
    if (rc != TESMOR_OK) fail(rc, err);
    return hit_tuple(h);
}

py::tuple carve_overlay(const py::bytes& path) {
    const std::string p = path;
    tesmor_carve_hit h{};
    h.size = sizeof h;
    int rc, err;
    {
        py::gil_scoped_release nogil;
        rc = tesmor_carve_overlay(p.c_str(), &h);
        err = errno;
    }
    if (rc != TESMOR_OK) fail(rc, err);
    return hit_tuple(h);
}

// The default output name for a hit found in input: the hit is given back as carve_search returned it.
py::bytes carve_output_name(const py::bytes& input, int kind, const std::string& name, const std::string& extension,
                            uint64_t offset) {
    const std::string in = input;
    const tesmor_carve_hit h{sizeof(tesmor_carve_hit), kind, name.c_str(), extension.c_str(), offset};
    std::vector<char> buf(in.size() + extension.size() + 1);
    const int rc = tesmor_carve_output_name(in.c_str(), &h, buf.data(), buf.size());
    if (rc != TESMOR_OK) fail(rc, 0);
    return py::bytes(buf.data());
}

void carve_copy(const py::bytes& input, uint64_t from, const py::bytes& output) {
    const std::string in = input, out = output;
    int rc, err;
    {
        py::gil_scoped_release nogil;
        rc = tesmor_carve_copy(in.c_str(), from, out.c_str());
        err = errno;
    }
    if (rc != TESMOR_OK) fail(rc, err);
}

// ---- What is inside ------------------------------------------------------------------------

// How deep and how far a walk goes, as the package passes it (0: the library's default).
tesmor_inside_options inside_options(unsigned depth, unsigned max_depth, uint64_t max_members, uint64_t max_bytes) {
    tesmor_inside_options io{};
    io.size = sizeof io;
    io.depth = depth;
    io.max_depth = max_depth;
    io.max_members = max_members;
    io.max_bytes = max_bytes;
    return io;
}

// A record of a walk, copied out of the callback: it lives only as long as the call.
struct member_copy {
    int kind;
    std::vector<std::string> route;
    unsigned depth;
    std::int64_t size;
    bool encrypted;
    bool answered;
    tesmor_match match;   // its texts are the library's, static
    bool has_detail;
    tesmor_detail detail;
    int error;
    std::string reason;
    bool has_reason;
    int limit;
    int written;            // a walk that writes members out: TESMOR_WRITE_*
    std::string written_path;
    int write_error;
};

member_copy copy_member(const tesmor_member& m) {
    member_copy c{m.kind, {m.route, m.route + m.route_length}, m.depth, m.member_size, m.encrypted != 0, m.match != nullptr,
                  m.match ? *m.match : tesmor_match{}, m.detail != nullptr, m.detail ? *m.detail : tesmor_detail{},
                  m.error, m.reason ? m.reason : "", m.reason != nullptr, m.limit, m.written,
                  m.written_path ? m.written_path : "", m.write_error};
    return c;
}

// A name stored in an archive: UTF-8 where it is, its other bytes kept as os.fsdecode keeps them.
py::str stored_name(const std::string& name) {
    PyObject* s = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// (kind, route, depth, size, encrypted, match or None, error, reason or None, limit, written,
// written path or None, write error)
py::tuple member_tuple(const member_copy& c, py::handle shown) {
    py::tuple route(c.route.size());
    for (std::size_t i = 0; i < c.route.size(); ++i) route[i] = stored_name(c.route[i]);
    const py::object match = c.answered ? match_record(c.match, c.has_detail ? &c.detail : nullptr, shown) : py::none();
    return py::make_tuple(c.kind, route, c.depth, c.size, c.encrypted, match, c.error,
                          c.has_reason ? py::object(py::str(c.reason)) : py::none(), c.limit, c.written,
                          c.written_path.empty() ? py::object(py::none()) : py::object(stored_name(c.written_path)), c.write_error);
}

// A walk on a thread of its own, its records handed over one at a time as Python asks for them,
// so that a loop that stops early stops the walk, and the GIL is free while the walk reads.
class inside_walk {
public:
    // source: a path (bytes), or (size, read_at, name) for a file read by ranges. directory (bytes,
    // for a path only): the walk writes the members there, replacing files when overwrite.
    inside_walk(const py::object& shown, const py::object& source, py::handle given, unsigned depth, unsigned max_depth, uint64_t max_members,
                uint64_t max_bytes, const py::object& directory, bool overwrite)
        : shown_(shown), how_(how_of(given)), limits_(inside_options(depth, max_depth, max_members, max_bytes)) {
        if (!directory.is_none()) {
            directory_ = directory.cast<std::string>();
            writes_ = true;
            extract_.size = sizeof extract_;
            extract_.overwrite = overwrite ? 1 : 0;
        }
        if (PyTuple_Check(source.ptr())) {
            const py::tuple t = py::reinterpret_borrow<py::tuple>(source);
            size_ = t[0].cast<uint64_t>();
            reader_.read_at = t[1];
            keep_read_at_ = t[1];
            if (!t[2].is_none()) name_ = t[2].cast<std::string>();
            by_ranges_ = true;
        } else {
            path_ = source.cast<std::string>();
        }
        thread_ = std::thread([this] { run(); });
    }
    ~inside_walk() { close(); }
    inside_walk(const inside_walk&) = delete;
    inside_walk& operator=(const inside_walk&) = delete;

    py::tuple next() {
        std::unique_lock<std::mutex> l(lock_);
        {
            py::gil_scoped_release nogil;
            ready_.wait(l, [&] { return !queue_.empty() || done_; });
        }
        if (!queue_.empty()) {
            member_copy c = std::move(queue_.front());
            queue_.pop_front();
            room_.notify_all();
            l.unlock();
            return member_tuple(c, shown_);
        }
        l.unlock();
        raise_failure();
        throw py::stop_iteration();
    }

    // The file's own Match, from the examination the walk starts from: known before the first
    // record, or once the walk ended; what ended the walk is raised when the file could not be
    // examined.
    py::object answer() {
        std::unique_lock<std::mutex> l(lock_);
        {
            py::gil_scoped_release nogil;
            ready_.wait(l, [&] { return answered_ || done_; });
        }
        const bool examined = answer_.type != nullptr;
        l.unlock();
        if (!examined) {
            raise_failure();
            fail(TESMOR_E_READ, 0);
        }
        return match_record(answer_, wants_detail(how_) ? &detail_ : nullptr, shown_);
    }

    // Ends the walk where it is.
    void close() {
        {
            std::lock_guard<std::mutex> l(lock_);
            stop_ = true;
            room_.notify_all();
        }
        finish();
    }

private:
    static constexpr std::size_t ahead = 256;   // records waiting to be taken, at most

    void run() {
        const signatures::reading set(how_.set);
        const tesmor_options o = options_of(how_, set, &detail_);
        tesmor_inside_options io = limits_;
        io.answer = &answer_;
        const auto take = [](void* ctx, const tesmor_member* m) { return static_cast<inside_walk*>(ctx)->take(*m); };
        const int rc = writes_     ? tesmor_extract_path(path_.c_str(), directory_.c_str(), &o, &io, &extract_, take, this)
                       : by_ranges_ ? tesmor_inside_reader(size_, read_through_python, &reader_, name_.empty() ? nullptr : name_.c_str(),
                                                           &o, &io, take, this)
                                    : tesmor_inside_path(path_.c_str(), &o, &io, take, this);
        const int err = errno;
        std::lock_guard<std::mutex> l(lock_);
        rc_ = rc;
        err_ = err;
        done_ = true;
        ready_.notify_all();
    }

    int take(const tesmor_member& m) {
        member_copy c = copy_member(m);
        std::unique_lock<std::mutex> l(lock_);
        answered_ = true;   // the walk writes the file's answer before its first record
        ready_.notify_all();
        room_.wait(l, [&] { return stop_ || queue_.size() < ahead; });
        if (stop_) return 0;
        queue_.push_back(std::move(c));
        ready_.notify_all();
        return 1;
    }

    // Once the walk has ended: raises what read_at raised, or what the walk returned, if either.
    void raise_failure() {
        finish();
        if (reader_.exc_type != nullptr) {
            PyErr_Restore(reader_.exc_type, reader_.exc_value, reader_.exc_trace);
            reader_.exc_type = nullptr;
            throw py::error_already_set();
        }
        if (rc_ != TESMOR_OK) {
            const int rc = rc_;
            rc_ = TESMOR_OK;
            fail(rc, err_);
        }
    }

    // Waits for the thread, without the GIL: a read_at it calls needs it.
    void finish() {
        if (!thread_.joinable()) return;
        py::gil_scoped_release nogil;
        thread_.join();
    }

    py::object shown_;   // the file's name in the members' answers
    how how_;
    tesmor_inside_options limits_;
    tesmor_match answer_{sizeof(tesmor_match)};   // the file's own, written by the walk
    tesmor_detail detail_{};                      // its detail, when how asks for it
    std::string path_, name_, directory_;
    uint64_t size_ = 0;
    bool by_ranges_ = false;
    bool writes_ = false;
    tesmor_extract_options extract_{};
    reader_ctx reader_;
    py::object keep_read_at_;   // alive for as long as the thread may call it
    std::mutex lock_;
    std::condition_variable ready_, room_;
    std::deque<member_copy> queue_;
    bool stop_ = false, done_ = false;
    bool answered_ = false;   // a record came, so answer_ is written
    int rc_ = TESMOR_OK, err_ = 0;
    std::thread thread_;
};

// What tesmor --inside --json prints for one file: its line and its members' (each file given
// as in json_lines), and whether it could not be read. The file's line is the answer of the
// examination the walk starts from, as the command line takes it.
py::tuple inside_json(const py::object& shown_name, const py::object& source, py::handle given, bool explain, unsigned depth,
                      unsigned max_depth, uint64_t max_members, uint64_t max_bytes) {
    const how h = how_of(given);
    const std::string shown = fs_bytes(shown_name);
    tesmor_inside_options io = inside_options(depth, max_depth, max_members, max_bytes);
    reader_ctx ctx;
    std::string path;
    uint64_t size = 0;
    const bool by_ranges = PyTuple_Check(source.ptr());
    if (by_ranges) {
        const py::tuple t = py::reinterpret_borrow<py::tuple>(source);
        size = t[0].cast<uint64_t>();
        ctx.read_at = t[1];
    } else {
        path = fs_bytes(source);
    }
    printed p;
    {
        py::gil_scoped_release nogil;
        const signatures::reading set(h.set);
        const identify_style st = json_style(explain, &h);
        tesmor_detail d{};
        const tesmor_options o = options_of(h, set, &d);
        tesmor_match m{};
        m.size = sizeof m;
        io.answer = &m;
        printed members;
        inside_lines out{st, shown, members};
        const int e = by_ranges ? tesmor_inside_reader(size, read_through_python, &ctx, shown.c_str(), &o, &io, add_inside_line, &out)
                                : tesmor_inside_path(to_utf8(path).c_str(), &o, &io, add_inside_line, &out);
        p = walked_lines(st, shown, e, m, &d, members);
    }
    if (ctx.exc_type != nullptr) {
        ctx.forget_raised();
        p.failed = true;
    }
    return py::make_tuple(py::str(p.out), p.failed);
}

uint64_t parse_offset(const std::string& text) {
    uint64_t v = 0;
    const int rc = tesmor_parse_offset(text.c_str(), &v);
    if (rc != TESMOR_OK) fail(rc, 0);
    return v;
}

// (name, description, unpack, silent) of each family of the vocabulary, None where it has none.
py::list families() {
    py::list out;
    tesmor_family f{};
    f.size = sizeof f;
    const auto text = [](const char* t) -> py::object { return t ? py::object(py::str(t)) : py::none(); };
    for (std::size_t i = 0; tesmor_family_get(i, &f) == TESMOR_OK; ++i)
        out.append(py::make_tuple(f.name, f.description, text(f.unpack), text(f.silent)));
    return out;
}

}  // namespace

PYBIND11_MODULE(_tesmor, m) {
    m.doc() = "The C API of libtesmor, as the tesmor package uses it.";
    // Lives as long as the interpreter: the module keeps a reference and so does failure_type.
    failure_type = PyErr_NewException("tesmor._tesmor.Failure", nullptr, nullptr);
    if (failure_type == nullptr) throw py::error_already_set();
    m.attr("Failure") = py::handle(failure_type);

    m.attr("FORCE_SFX") = static_cast<int>(TESMOR_FORCE_SFX);
    m.attr("DEEP") = static_cast<int>(TESMOR_DEEP);
    m.attr("TABLE_NONE") = static_cast<int>(TESMOR_TABLE_NONE);
    m.attr("TABLE_SFX") = static_cast<int>(TESMOR_TABLE_SFX);
    m.attr("TABLE_HEADER") = static_cast<int>(TESMOR_TABLE_HEADER);
    m.attr("TABLE_TAIL") = static_cast<int>(TESMOR_TABLE_TAIL);
    m.attr("CONFIDENCE_NONE") = static_cast<int>(TESMOR_CONFIDENCE_NONE);
    m.attr("CONFIDENCE_LOW") = static_cast<int>(TESMOR_CONFIDENCE_LOW);
    m.attr("CONFIDENCE_MEDIUM") = static_cast<int>(TESMOR_CONFIDENCE_MEDIUM);
    m.attr("CONFIDENCE_HIGH") = static_cast<int>(TESMOR_CONFIDENCE_HIGH);
#define TESMOR_CODE(name) m.attr(#name) = static_cast<int>(TESMOR_##name)
    TESMOR_CODE(E_INVALID);
    TESMOR_CODE(E_OPEN);
    TESMOR_CODE(E_READ);
    TESMOR_CODE(E_IS_DIRECTORY);
    TESMOR_CODE(E_NOT_REGULAR);
    TESMOR_CODE(E_EMPTY);
    TESMOR_CODE(E_MAP);
    TESMOR_CODE(E_NO_ARCHIVE);
    TESMOR_CODE(E_SEEK);
    TESMOR_CODE(E_NOT_PE);
    TESMOR_CODE(E_NO_OVERLAY);
    TESMOR_CODE(E_NAME_TOO_LONG);
    TESMOR_CODE(E_SAME_FILE);
    TESMOR_CODE(E_CREATE);
    TESMOR_CODE(E_WRITE);
    TESMOR_CODE(E_SYNTAX);
    TESMOR_CODE(E_NOMEM);
    TESMOR_CODE(E_INTERNAL);
    TESMOR_CODE(E_UNSUPPORTED);
    TESMOR_CODE(E_DAMAGED);
    TESMOR_CODE(E_ENCRYPTED);
    TESMOR_CODE(E_MEMBER);
    TESMOR_CODE(E_SEEKING);
#undef TESMOR_CODE

    m.def("strerror", &tesmor_strerror, py::arg("code"));
    m.def("version", &tesmor_version);
    std::size_t modern_length = 0;
    const char* modern = tesmor_signatures_modern(&modern_length);
    m.attr("MODERN") = py::bytes(modern, modern_length);
    py::class_<signatures>(m, "Signatures")
        .def(py::init<>())
        .def("parse", &signatures::parse, py::arg("name"), py::arg("text"))
        .def("__len__", &signatures::count);
    m.def("set_records", &set_records, py::arg("match"), py::arg("detail"), py::arg("payload"), py::arg("tables"),
          py::arg("levels"));
    m.def("identify_path", &identify_path, py::arg("path"), py::arg("how"));
    m.def("front_door", &front_door, py::arg("package"), py::arg("identify"), py::arg("defaults"));
    m.def("identify_buffer", &identify_buffer, py::arg("data"), py::arg("how"));
    m.def("identify_reader", &identify_reader, py::arg("size"), py::arg("read_at"), py::arg("how"), py::arg("name"));
    py::class_<stream>(m, "Stream")
        .def(py::init<py::handle>(), py::arg("how"))
        .def("add", &stream::add, py::arg("data"))
        .def("identify", &stream::identify, py::arg("name"));
    m.def("json_lines", &json_lines, py::arg("names"), py::arg("how"), py::arg("explain"));
    m.def("reader_json_line", &reader_json_line, py::arg("shown"), py::arg("size"), py::arg("read_at"),
          py::arg("how"), py::arg("explain"));
    m.def("error_json_line", &error_json_line, py::arg("shown"), py::arg("code"));
    m.def("walk", &walk, py::arg("directory"));
    py::class_<names_of_list>(m, "NameList")
        .def(py::init<const py::bytes&, char>(), py::arg("list"), py::arg("separator"))
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &names_of_list::next);
    m.def("rows", &rows);
    m.def("families", &families);
    m.def("entropy_path", &entropy_path, py::arg("path"), py::arg("block_size"));
    m.def("carve_search", &carve_search, py::arg("path"), py::arg("start"));
    m.def("carve_overlay", &carve_overlay, py::arg("path"));
    m.def("carve_output_name", &carve_output_name, py::arg("input"), py::arg("kind"), py::arg("name"),
          py::arg("extension"), py::arg("offset"));
    m.def("carve_copy", &carve_copy, py::arg("input"), py::arg("start"), py::arg("output"));
    m.def("parse_offset", &parse_offset, py::arg("text"));

    m.attr("INSIDE_MEMBER") = static_cast<int>(TESMOR_INSIDE_MEMBER);
    m.attr("INSIDE_ERROR") = static_cast<int>(TESMOR_INSIDE_ERROR);
    m.attr("INSIDE_LIMIT") = static_cast<int>(TESMOR_INSIDE_LIMIT);
    m.attr("LIMIT_MEMBERS") = static_cast<int>(TESMOR_LIMIT_MEMBERS);
    m.attr("LIMIT_BYTES") = static_cast<int>(TESMOR_LIMIT_BYTES);
    m.attr("LIMIT_DEPTH") = static_cast<int>(TESMOR_LIMIT_DEPTH);
    m.attr("WRITE_WRITTEN") = static_cast<int>(TESMOR_WRITE_WRITTEN);
    m.attr("WRITE_KEPT") = static_cast<int>(TESMOR_WRITE_KEPT);
    m.attr("WRITE_FOLDER") = static_cast<int>(TESMOR_WRITE_FOLDER);
    m.attr("WRITE_CUT") = static_cast<int>(TESMOR_WRITE_CUT);
    m.attr("WRITE_FAILED") = static_cast<int>(TESMOR_WRITE_FAILED);
    m.def("inside_supported", [] { return tesmor_inside_supported() != 0; });
    py::class_<inside_walk>(m, "Inside")
        .def(py::init<const py::object&, const py::object&, py::handle, unsigned, unsigned, uint64_t, uint64_t, const py::object&, bool>(),
             py::arg("shown"), py::arg("source"), py::arg("how"), py::arg("depth"), py::arg("max_depth"), py::arg("max_members"),
             py::arg("max_bytes"), py::arg("directory") = py::none(), py::arg("overwrite") = false)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &inside_walk::next)
        .def("answer", &inside_walk::answer)
        .def("close", &inside_walk::close);
    m.def("inside_json", &inside_json, py::arg("shown"), py::arg("source"), py::arg("how"), py::arg("explain"),
          py::arg("depth"), py::arg("max_depth"), py::arg("max_members"), py::arg("max_bytes"));
}

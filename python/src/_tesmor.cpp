// tesmor._tesmor: the thin binding of libtesmor's C API. The Pythonic surface (records,
// keyword arguments, exceptions with file names) lives in the tesmor package around it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <tesmor/tesmor.h>

namespace py = pybind11;

namespace {

// Raised as Failure(code, errno): the package turns it into OSError, ValueError or tesmor.Error,
// since only it knows which file name the failure belongs to.
PyObject* failure_type = nullptr;

[[noreturn]] void fail(int code, int err) {
    PyErr_SetObject(failure_type, py::make_tuple(code, err).ptr());
    throw py::error_already_set();
}

py::tuple match_tuple(const tesmor_match& m) {
    return py::make_tuple(m.type, m.extension, m.credit, m.mime, m.table, m.row, m.offset);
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

// Rows loaded from signature files, for the identify calls; read only once loaded.
class signatures {
public:
    signatures() {
        if (tesmor_signatures_new(&set_) != TESMOR_OK) throw std::bad_alloc();
    }
    ~signatures() { tesmor_signatures_free(set_); }
    signatures(const signatures&) = delete;
    signatures& operator=(const signatures&) = delete;

    // Adds a file's rows; the problems found, as (file, line, is_error, message). A file that
    // cannot be read raises Failure; one with a line in error adds nothing (see the problems).
    py::list load(const py::bytes& path) {
        const std::string p = path;
        std::vector<std::tuple<std::string, unsigned, bool, std::string>> found;
        int rc, err;
        {
            py::gil_scoped_release nogil;
            rc = tesmor_signatures_load(
                set_, p.c_str(),
                [](void* ctx, const char* file, unsigned line, int code, const char* message) {
                    static_cast<decltype(found)*>(ctx)->emplace_back(file, line, code != 0, message);
                },
                &found);
            err = errno;
        }
        if (rc != TESMOR_OK && rc != TESMOR_E_SYNTAX) fail(rc, err);
        py::list out;
        for (const auto& [file, line, error, message] : found) out.append(py::make_tuple(file, line, error, message));
        return out;
    }

    std::size_t count() const { return tesmor_signatures_count(set_); }
    const tesmor_signatures* get() const { return set_; }

private:
    tesmor_signatures* set_ = nullptr;
};

const tesmor_signatures* native(const signatures* s) { return s ? s->get() : nullptr; }

// Paths arrive as bytes (os.fsencode), which the C library takes as they are.
py::tuple identify_path(const py::bytes& path, unsigned flags, const signatures* extra) {
    const std::string p = path;
    tesmor_match m{};
    m.size = sizeof m;
    int rc, err;
    {
        py::gil_scoped_release nogil;
        rc = tesmor_identify_path_with(p.c_str(), flags, native(extra), &m);
        err = errno;
    }
    if (rc != TESMOR_OK) fail(rc, err);
    return match_tuple(m);
}

py::tuple identify_buffer(const py::object& data, unsigned flags, const signatures* extra) {
    const byte_view view(data);
    tesmor_match m{};
    m.size = sizeof m;
    int rc;
    {
        py::gil_scoped_release nogil;
        rc = tesmor_identify_buffer_with(view.data(), view.size(), flags, native(extra), &m);
    }
    if (rc != TESMOR_OK) fail(rc, 0);
    return match_tuple(m);
}

// The Python read_at of identify_reader. The C library calls it without the GIL, so it takes
// the GIL back; an exception it raises is kept here and raised again once the C call returns.
struct reader_ctx {
    py::handle read_at;
    PyObject* exc_type = nullptr;
    PyObject* exc_value = nullptr;
    PyObject* exc_trace = nullptr;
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

py::tuple identify_reader(uint64_t size, const py::object& read_at, unsigned flags, const signatures* extra) {
    reader_ctx ctx;
    ctx.read_at = read_at;
    tesmor_match m{};
    m.size = sizeof m;
    int rc;
    {
        py::gil_scoped_release nogil;
        rc = tesmor_identify_reader_with(size, read_through_python, &ctx, flags, native(extra), &m);
    }
    if (ctx.exc_type != nullptr) {
        PyErr_Restore(ctx.exc_type, ctx.exc_value, ctx.exc_trace);
        throw py::error_already_set();
    }
    if (rc != TESMOR_OK) fail(rc, 0);
    return match_tuple(m);
}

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

uint64_t parse_offset(const std::string& text) {
    uint64_t v = 0;
    const int rc = tesmor_parse_offset(text.c_str(), &v);
    if (rc != TESMOR_OK) fail(rc, 0);
    return v;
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
#undef TESMOR_CODE

    m.def("strerror", &tesmor_strerror, py::arg("code"));
    m.def("version", &tesmor_version);
    py::class_<signatures>(m, "Signatures")
        .def(py::init<>())
        .def("load", &signatures::load, py::arg("path"))
        .def("__len__", &signatures::count);
    m.def("identify_path", &identify_path, py::arg("path"), py::arg("flags"), py::arg("signatures") = nullptr);
    m.def("identify_buffer", &identify_buffer, py::arg("data"), py::arg("flags"), py::arg("signatures") = nullptr);
    m.def("identify_reader", &identify_reader, py::arg("size"), py::arg("read_at"), py::arg("flags"),
          py::arg("signatures") = nullptr);
    m.def("rows", &rows);
    m.def("entropy_path", &entropy_path, py::arg("path"), py::arg("block_size"));
    m.def("carve_search", &carve_search, py::arg("path"), py::arg("start"));
    m.def("carve_overlay", &carve_overlay, py::arg("path"));
    m.def("carve_output_name", &carve_output_name, py::arg("input"), py::arg("kind"), py::arg("name"),
          py::arg("extension"), py::arg("offset"));
    m.def("carve_copy", &carve_copy, py::arg("input"), py::arg("start"), py::arg("output"));
    m.def("parse_offset", &parse_offset, py::arg("text"));
}

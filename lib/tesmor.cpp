// The C API of libtesmor: checks its arguments, opens files, runs the cores and hands back
// their results.
#include "tesmor/tesmor.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/analyzers/analyze.h"
#include "core/carve.h"
#include "engine/examine.h"
#include "core/entropy.h"
#include "core/file.h"
#include "engine/identify.h"
#include "engine/tables.h"
#include "lib/api_common.h"
#include "modern_signatures.h"

using namespace api;

namespace {

// The first versions of the records.
constexpr std::size_t options_first = SIZE_THROUGH(tesmor_options, work_size);
constexpr std::size_t row_first = SIZE_THROUGH(tesmor_row, bytes);
constexpr std::size_t entropy_first = SIZE_THROUGH(tesmor_entropy, percent);
constexpr std::size_t hit_first = SIZE_THROUGH(tesmor_carve_hit, offset);
constexpr std::size_t detail_first = SIZE_THROUGH(tesmor_detail, silent);
constexpr std::size_t family_first = SIZE_THROUGH(tesmor_family, silent);

int table_code(sig_table t) {
    switch (t) {
    case sig_table::sfx: return TESMOR_TABLE_SFX;
    case sig_table::header: return TESMOR_TABLE_HEADER;
    case sig_table::tail: return TESMOR_TABLE_TAIL;
    case sig_table::none: break;
    }
    return TESMOR_TABLE_NONE;
}

static_assert(TESMOR_DETAIL_TEXT == detail_text && TESMOR_DETAIL_FACTS == detail_max_facts,
              "the engine's detail fits the public one as it is");

static_assert(TESMOR_CONFIDENCE_NONE == static_cast<int>(confidence::none) &&
                  TESMOR_CONFIDENCE_LOW == static_cast<int>(confidence::low) &&
                  TESMOR_CONFIDENCE_MEDIUM == static_cast<int>(confidence::medium) &&
                  TESMOR_CONFIDENCE_HIGH == static_cast<int>(confidence::high),
              "the levels go to callers as the engine numbers them");

}  // namespace

namespace api {

void to_public(const detail_result& r, tesmor_detail* out) {
    tesmor_detail d{};
    d.size = sizeof d;
    if (r.family) {
        d.family = r.family->name;
        std::memcpy(d.version, r.version, sizeof d.version);
        d.fact_count = static_cast<unsigned>(r.fact_count);
        for (std::size_t i = 0; i < r.fact_count; ++i) {
            d.facts[i].key = r.facts[i].key;
            std::memcpy(d.facts[i].value, r.facts[i].value, sizeof d.facts[i].value);
        }
        d.has_payload = r.has_payload;
        d.payload_offset = r.payload_offset;
        d.payload_size = r.payload_size;
        d.unpack = r.family->unpack;
        d.silent = r.family->silent;
    }
    put(out, d);
}

void to_public(const id_match& m, confidence level, tesmor_match* out) {
    put(out, {sizeof(tesmor_match), m.info.name, m.info.extension, m.info.credit, m.mime, table_code(m.table), m.row,
              m.offset, static_cast<int>(level)});
}

examine_options examine_options_of(const tesmor_options& o) {
    return {o.flags, o.extra ? &o.extra->tables : nullptr, static_cast<confidence>(o.min_confidence), o.detail != nullptr};
}

bool options_ok(const tesmor_options* given, const tesmor_options& o) {
    if (given && given->size < options_first) return false;
    if (o.min_confidence < TESMOR_CONFIDENCE_NONE || o.min_confidence > TESMOR_CONFIDENCE_HIGH) return false;
    if (o.detail && o.detail->size < detail_first) return false;
    return !o.work || o.work_size >= tesmor_work_size(&o);
}

long long read_caller(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    const caller_reader& r = *static_cast<const caller_reader*>(ctx);
    const long long got = r.read(r.ctx, offset, buf, n);
    return got < 0 || static_cast<unsigned long long>(got) > n ? -1 : got;
}

}  // namespace api

namespace {

static_assert(TESMOR_FORCE_SFX == id_force_sfx && TESMOR_DEEP == id_deep, "the flags go to the engine as they are");
static_assert(TESMOR_STREAM_HEAD == sfx_window && TESMOR_STREAM_TAIL == user_window && user_window >= tail_window,
              "a stream's ends as identification reads them");
static_assert(TESMOR_PACKED_ABOVE == packed_threshold, "the meter's threshold as the header states it");

// MAJOR * 10000 + MINOR * 100 of a "MAJOR.MINOR" text.
constexpr int version_number(const char* text) {
    int major = 0, minor = 0;
    while (*text != '.') major = major * 10 + (*text++ - '0');
    while (*++text) minor = minor * 10 + (*text - '0');
    return major * 10000 + minor * 100;
}
static_assert(version_number(TESMOR_VERSION_STRING) == TESMOR_VERSION_NUMBER, "the header's numbers say what its text says");

// The examination with the caller's options; neither record is written unless all succeed.
int identify_in(const byte_source& src, const tesmor_options& o, unsigned char* work, detail_work* dw, tesmor_match* out) {
    examination e;
    if (examine(src, examine_options_of(o), wants_level(out), {work, dw}, &e) != id_result::ok) return TESMOR_E_READ;
    if (o.detail) to_public(e.detail, o.detail);
    to_public(e.answer, e.level, out);
    return TESMOR_OK;
}

// The analysis's work on the stack, only when a detail is asked for.
[[gnu::noinline]] int detail_on_stack(const byte_source& src, const tesmor_options& o, unsigned char* work,
                                      tesmor_match* out) {
    detail_work dw;
    return identify_in(src, o, work, &dw, out);
}

// The work buffer on this frame's stack, for callers that give none; kept out of
// identify_in's frame so that a caller's buffer spares the stack.
[[gnu::noinline]] int identify_on_stack(const byte_source& src, const tesmor_options& o, tesmor_match* out) {
    unsigned char work[sfx_window];
    if (o.detail) return detail_on_stack(src, o, work, out);
    return identify_in(src, o, work, nullptr, out);
}

// A caller's work buffer, of any alignment: identification's window, then the analysis's work
// at the first address after it aligned for it (tesmor_work_size counts the room for that).
int run_identify(const byte_source& src, const tesmor_options& o, tesmor_match* out) {
    if (!o.work) return identify_on_stack(src, o, out);
    unsigned char* work = static_cast<unsigned char*>(o.work);
    detail_work* dw = nullptr;
    if (o.detail) {
        const std::uintptr_t after = reinterpret_cast<std::uintptr_t>(work + sfx_window);
        const std::uintptr_t aligned = (after + alignof(detail_work) - 1) & ~std::uintptr_t{alignof(detail_work) - 1};
        dw = new (work + sfx_window + (aligned - after)) detail_work;
    }
    return identify_in(src, o, work, dw, out);
}

struct memory {
    const unsigned char* data;
    std::size_t size;
};

long long read_memory(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    const memory& m = *static_cast<const memory*>(ctx);
    if (offset >= m.size) return 0;
    const std::size_t take = n < m.size - offset ? n : static_cast<std::size_t>(m.size - offset);
    std::memcpy(buf, m.data + offset, take);
    return static_cast<long long>(take);
}

void fill_row(int table, int row, const sig_entry& e, tesmor_row* out) {
    tesmor_row r{};
    r.size = sizeof r;
    r.table = table;
    r.row = row;
    r.type = e.name;
    r.extension = e.extension;
    r.credit = e.credit;
    r.mime = e.mime;
    r.offset = e.offset;
    r.length = e.length;
    for (std::size_t k = 0; k < e.length; ++k) r.bytes[k] = sig_byte(e, k);
    put(out, r);
}

void to_hit(const carve_found& f, tesmor_carve_hit* out) {
    const sig_entry& e = carve_table[static_cast<std::size_t>(f.kind)];
    put(out, {sizeof(tesmor_carve_hit), f.kind, e.name, e.extension, f.offset});
}

struct block_relay {
    tesmor_block_fn fn;
    void* ctx;
};

void relay_block(void* ctx, std::uint64_t offset, std::uint64_t length, double entropy) {
    const block_relay& r = *static_cast<const block_relay*>(ctx);
    if (r.fn) r.fn(r.ctx, offset, length, entropy);
}

void to_entropy(const byte_counts& c, tesmor_entropy* out) {
    const double h = entropy_bits(&c);
    put(out, {sizeof(tesmor_entropy), c.total, h, looks_packed(h) ? 1 : 0, entropy_percent(h)});
}

}  // namespace

extern "C" {

const char* tesmor_strerror(int code) {
    switch (code) {
    case TESMOR_OK: return "success";
    case TESMOR_E_INVALID: return "invalid argument";
    case TESMOR_E_OPEN: return "cannot open";
    case TESMOR_E_READ: return "cannot read";
    case TESMOR_E_IS_DIRECTORY: return "is a directory";
    case TESMOR_E_NOT_REGULAR: return "not a regular file";
    case TESMOR_E_EMPTY: return "empty file";
    case TESMOR_E_NO_ARCHIVE: return "no archive found";
    case TESMOR_E_SEEK: return "cannot seek to the offset";
    case TESMOR_E_NOT_PE: return "not a Win32 PE file";
    case TESMOR_E_NO_OVERLAY: return "no PE overlay";
    case TESMOR_E_NAME_TOO_LONG: return "output file name too long";
    case TESMOR_E_SAME_FILE: return "output file is the input file";
    case TESMOR_E_CREATE: return "cannot create output file";
    case TESMOR_E_WRITE: return "cannot write output file";
    case TESMOR_E_SYNTAX: return "a line of a signature file does not parse";
    case TESMOR_E_NOMEM: return "out of memory";
    case TESMOR_E_INTERNAL: return "internal error";
    case TESMOR_E_UNSUPPORTED: return "this build cannot open containers";
    case TESMOR_E_DAMAGED: return "damaged archive";
    case TESMOR_E_ENCRYPTED: return "encrypted archive";
    case TESMOR_E_MEMBER: return "cannot read member";
    case TESMOR_E_SEEKING: return "too large to open without seeking";
    }
    return "unknown error";
}

const char* tesmor_version(void) { return TESMOR_VERSION_STRING; }

int tesmor_version_number(void) { return TESMOR_VERSION_NUMBER; }

size_t tesmor_work_size(const tesmor_options* options) {
    return sfx_window + (read_options(options).detail ? sizeof(detail_work) + alignof(detail_work) - 1 : 0);
}

int tesmor_family_get(size_t index, tesmor_family* out) {
    const family_info* f = family_at(index);
    if (!f || !room(out, family_first)) return TESMOR_E_INVALID;
    put(out, {sizeof(tesmor_family), f->name, f->what, f->unpack, f->silent});
    return TESMOR_OK;
}

int tesmor_identify_path_ex(const char* path, const tesmor_options* options, tesmor_match* out) {
    const tesmor_options o = read_options(options);
    if (!path || !room(out, match_first) || !options_ok(options, o)) return TESMOR_E_INVALID;
    return guarded([&] { return with_file(path, [&](const sys_file& f) { return run_identify(file_source(f), o, out); }); });
}

int tesmor_identify_buffer_ex(const void* data, size_t len, const tesmor_options* options, tesmor_match* out) {
    const tesmor_options o = read_options(options);
    if ((!data && len > 0) || !room(out, match_first) || !options_ok(options, o)) return TESMOR_E_INVALID;
    memory m{static_cast<const unsigned char*>(data), len};
    return guarded([&] { return run_identify({&m, static_cast<std::int64_t>(len), read_memory}, o, out); });
}

int tesmor_identify_reader_ex(uint64_t size, tesmor_read_fn read, void* ctx, const tesmor_options* options,
                              tesmor_match* out) {
    const tesmor_options o = read_options(options);
    if (!read || !room(out, match_first) || size > static_cast<uint64_t>(INT64_MAX) || !options_ok(options, o))
        return TESMOR_E_INVALID;
    caller_reader r{read, ctx};
    return guarded([&] { return run_identify({&r, static_cast<std::int64_t>(size), read_caller}, o, out); });
}

int tesmor_identify_path_with(const char* path, unsigned flags, const tesmor_signatures* extra, tesmor_match* out) {
    const tesmor_options o{sizeof o, flags, extra, nullptr, 0, 0, nullptr};
    return tesmor_identify_path_ex(path, &o, out);
}

int tesmor_identify_buffer_with(const void* data, size_t len, unsigned flags, const tesmor_signatures* extra,
                                tesmor_match* out) {
    const tesmor_options o{sizeof o, flags, extra, nullptr, 0, 0, nullptr};
    return tesmor_identify_buffer_ex(data, len, &o, out);
}

int tesmor_identify_reader_with(uint64_t size, tesmor_read_fn read, void* ctx, unsigned flags,
                                const tesmor_signatures* extra, tesmor_match* out) {
    const tesmor_options o{sizeof o, flags, extra, nullptr, 0, 0, nullptr};
    return tesmor_identify_reader_ex(size, read, ctx, &o, out);
}

int tesmor_identify_path(const char* path, unsigned flags, tesmor_match* out) {
    return tesmor_identify_path_with(path, flags, nullptr, out);
}

int tesmor_identify_buffer(const void* data, size_t len, unsigned flags, tesmor_match* out) {
    return tesmor_identify_buffer_with(data, len, flags, nullptr, out);
}

int tesmor_identify_reader(uint64_t size, tesmor_read_fn read, void* ctx, unsigned flags, tesmor_match* out) {
    return tesmor_identify_reader_with(size, read, ctx, flags, nullptr, out);
}

int tesmor_signatures_new(tesmor_signatures** out) {
    if (!out) return TESMOR_E_INVALID;
    *out = new (std::nothrow) tesmor_signatures;
    return *out ? TESMOR_OK : TESMOR_E_NOMEM;
}

void tesmor_signatures_free(tesmor_signatures* s) { delete s; }

int tesmor_signatures_parse(tesmor_signatures* s, const char* name, const char* text, size_t len, tesmor_report_fn report,
                            void* ctx) {
    if (!s || !name || (!text && len > 0)) return TESMOR_E_INVALID;
    return guarded([&]() -> int {
        std::vector<load_problem> problems;
        const bool ok = add_user_rows(s->tables, name, text, len, problems);
        if (report)
            for (const load_problem& p : problems)
                report(ctx, name, p.line, p.error ? TESMOR_E_SYNTAX : 0, line_problem_text(p.problem));
        return ok ? TESMOR_OK : TESMOR_E_SYNTAX;
    });
}

int tesmor_signatures_load(tesmor_signatures* s, const char* path, tesmor_report_fn report, void* ctx) {
    if (!s || !path) return TESMOR_E_INVALID;
    std::string text;
    const int e = guarded([&] {
        return with_file(path, [&](const sys_file& f) {
            // A signature file is text of a few hundred rows; one beyond a few MiB is not one.
            constexpr std::uint64_t largest = std::uint64_t{16} << 20;
            text.resize(static_cast<std::size_t>(f.size < largest ? f.size : largest));
            const long long got = file_read_at(f, 0, text.data(), text.size());
            if (got < 0) return TESMOR_E_READ;
            text.resize(static_cast<std::size_t>(got));
            return TESMOR_OK;
        });
    });
    return e ? e : tesmor_signatures_parse(s, path, text.data(), text.size(), report, ctx);
}

size_t tesmor_signatures_count(const tesmor_signatures* s) {
    return s ? s->tables.sfx.size() + s->tables.header.size() + s->tables.tail.size() : 0;
}

int tesmor_signatures_get(const tesmor_signatures* s, size_t index, tesmor_row* out) {
    if (!s || !room(out, row_first) || index >= tesmor_signatures_count(s)) return TESMOR_E_INVALID;
    const user_tables& t = s->tables;
    int table = TESMOR_TABLE_SFX;
    const std::vector<sig_entry>* rows = &t.sfx;
    std::size_t before = sfx_rows;
    if (index >= t.sfx.size()) {
        index -= t.sfx.size();
        table = TESMOR_TABLE_HEADER, rows = &t.header, before = header_rows;
        if (index >= t.header.size()) index -= t.header.size(), table = TESMOR_TABLE_TAIL, rows = &t.tail, before = tail_rows;
    }
    fill_row(table, static_cast<int>(before + index) + 1, (*rows)[index], out);
    return TESMOR_OK;
}

size_t tesmor_row_count(void) { return sfx_rows + header_rows + tail_rows; }

int tesmor_row_get(size_t index, tesmor_row* out) {
    if (!room(out, row_first) || index >= tesmor_row_count()) return TESMOR_E_INVALID;
    int table = TESMOR_TABLE_SFX;
    std::span<const sig_entry> rows = rows_of(sfx_table);
    if (index >= sfx_rows) {
        index -= sfx_rows;
        table = TESMOR_TABLE_HEADER;
        rows = rows_of(header_table);
        if (index >= header_rows) {
            index -= header_rows;
            table = TESMOR_TABLE_TAIL;
            rows = rows_of(tail_table);
        }
    }
    fill_row(table, static_cast<int>(index) + 1, rows[index], out);
    return TESMOR_OK;
}

int tesmor_entropy_path(const char* path, unsigned threads, uint64_t block_size, tesmor_block_fn on_block, void* ctx,
                        tesmor_entropy* out) {
    if (!path || !room(out, entropy_first)) return TESMOR_E_INVALID;
    byte_counts counts;
    block_relay relay{on_block, ctx};
    const int e = guarded([&] {
        return with_file(path, [&](const sys_file& f) {
            return block_size > 0 ? measure_blocks(f, threads, block_size, &counts, relay_block, &relay)
                                  : measure_file(f, threads, &counts);
        });
    });
    if (e == TESMOR_OK) to_entropy(counts, out);
    return e;
}

int tesmor_entropy_buffer(const void* data, size_t len, tesmor_entropy* out) {
    if ((!data && len > 0) || !room(out, entropy_first)) return TESMOR_E_INVALID;
    if (len == 0) return TESMOR_E_EMPTY;
    byte_counts counts;
    clear_counts(&counts);
    count_bytes(static_cast<const unsigned char*>(data), len, &counts);
    to_entropy(counts, out);
    return TESMOR_OK;
}

int tesmor_carve_search(const char* path, uint64_t start, unsigned threads, tesmor_carve_hit* out) {
    if (!path || !room(out, hit_first)) return TESMOR_E_INVALID;
    carve_found found;
    const int e = guarded([&] {
        return with_file(path, [&](const sys_file& f) { return carve_search(file_source(f), start, threads, &found); });
    });
    if (e == TESMOR_OK) to_hit(found, out);
    return e;
}

int tesmor_carve_overlay(const char* path, tesmor_carve_hit* out) {
    if (!path || !room(out, hit_first)) return TESMOR_E_INVALID;
    carve_found found;
    const int e = guarded([&] { return with_file(path, [&](const sys_file& f) { return carve_overlay(file_source(f), &found); }); });
    if (e == TESMOR_OK) to_hit(found, out);
    return e;
}

int tesmor_carve_output_name(const char* input, const tesmor_carve_hit* hit, char* buf, size_t size) {
    if (!input || !hit || !buf || hit->kind < 0 || hit->kind >= TESMOR_CARVE_KINDS) return TESMOR_E_INVALID;
    const char* ext = carve_table[static_cast<std::size_t>(hit->kind)].extension;
    const std::size_t a = std::strlen(input), b = std::strlen(ext);
    if (a + b >= size) return TESMOR_E_NAME_TOO_LONG;
    std::memcpy(buf, input, a);
    std::memcpy(buf + a, ext, b + 1);
    return TESMOR_OK;
}

int tesmor_carve_copy(const char* input, uint64_t from, const char* output) {
    if (!input || !output || !*output) return TESMOR_E_INVALID;
    return guarded([&]() -> int {
        if (file_same(input, output)) return TESMOR_E_SAME_FILE;
        return with_file(input, [&](const sys_file& f) { return file_copy_out(f, from, output); });
    });
}

const char* tesmor_signatures_modern(size_t* len) {
    if (len) *len = sizeof modern_signatures - 1;
    return modern_signatures;
}

int tesmor_ansi_to_utf8(const char* text, char* buf, size_t size) {
    if (!text || !buf) return TESMOR_E_INVALID;
    return ansi_to_utf8(text, buf, size) ? TESMOR_OK : TESMOR_E_NAME_TOO_LONG;
}

int tesmor_parse_offset(const char* text, uint64_t* out) {
    if (!text || !out) return TESMOR_E_INVALID;
    return parse_offset(text, out) ? TESMOR_OK : TESMOR_E_INVALID;
}

const char* tesmor_confidence_name(int level) {
    switch (level) {
    case TESMOR_CONFIDENCE_NONE: return "none";
    case TESMOR_CONFIDENCE_LOW: return "low";
    case TESMOR_CONFIDENCE_MEDIUM: return "medium";
    case TESMOR_CONFIDENCE_HIGH: return "high";
    }
    return nullptr;
}

const char* tesmor_table_name(int table) {
    switch (table) {
    case TESMOR_TABLE_NONE: return "none";
    case TESMOR_TABLE_SFX: return "sfx";
    case TESMOR_TABLE_HEADER: return "header";
    case TESMOR_TABLE_TAIL: return "tail";
    }
    return nullptr;
}

}  // extern "C"

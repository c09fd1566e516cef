// The C API's walk inside containers and its extraction: their options, their records in the
// public form, and the examination of the file they start from.
#include "tesmor/tesmor.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/extract.h"
#include "core/inside.h"
#include "lib/api_common.h"

using namespace api;

namespace {

constexpr std::size_t inside_first = SIZE_THROUGH(tesmor_inside_options, threads);
constexpr std::size_t extract_first = SIZE_THROUGH(tesmor_extract_options, overwrite);

// The caller's walk options with every field it did not give as 0.
tesmor_inside_options read_inside(const tesmor_inside_options* given) {
    tesmor_inside_options io{};
    if (given) std::memcpy(&io, given, given->size < sizeof io ? given->size : sizeof io);
    return io;
}

// A step of a route as the records give it.
std::string step_text(const inside_step& s) {
    if (s.kind != inside_step::range) return s.name;
    const char* kind = s.start == start_kind::sfx ? "sfx" : s.start == start_kind::overlay ? "overlay" : "payload";
    char at[40];
    std::snprintf(at, sizeof at, "%s@0x%llX", kind, static_cast<unsigned long long>(s.offset));
    return at;
}

int error_code(inside_error e) {
    switch (e) {
    case inside_error::damaged: return TESMOR_E_DAMAGED;
    case inside_error::encrypted: return TESMOR_E_ENCRYPTED;
    case inside_error::unreadable: return TESMOR_E_MEMBER;
    case inside_error::too_large: return TESMOR_E_SEEKING;
    case inside_error::read: return TESMOR_E_READ;
    case inside_error::none: break;
    }
    return TESMOR_OK;
}

int write_code(write_status w) {
    switch (w) {
    case write_status::written: return TESMOR_WRITE_WRITTEN;
    case write_status::kept: return TESMOR_WRITE_KEPT;
    case write_status::folder: return TESMOR_WRITE_FOLDER;
    case write_status::cut: return TESMOR_WRITE_CUT;
    case write_status::failed: return TESMOR_WRITE_FAILED;
    case write_status::none: break;
    }
    return TESMOR_WRITE_NONE;
}

int limit_code(inside_limit l) {
    switch (l) {
    case inside_limit::members: return TESMOR_LIMIT_MEMBERS;
    case inside_limit::bytes: return TESMOR_LIMIT_BYTES;
    case inside_limit::depth: return TESMOR_LIMIT_DEPTH;
    case inside_limit::none: break;
    }
    return 0;
}

// The caller's callback behind the walk's sink: each record in the public form.
struct member_relay {
    tesmor_member_fn fn;
    void* ctx;
    std::vector<std::string> texts;
    std::vector<const char*> route;
};

bool relay_member(void* ctx, const inside_record& r) {
    auto& relay = *static_cast<member_relay*>(ctx);
    relay.texts.clear();
    relay.route.clear();
    for (const inside_step& step : r.route) relay.texts.push_back(step_text(step));
    for (const std::string& t : relay.texts) relay.route.push_back(t.c_str());
    tesmor_match match{};
    match.size = sizeof match;
    const bool member = r.kind == inside_kind::member;
    tesmor_detail detail{};
    detail.size = sizeof detail;
    if (member) {
        to_public(r.match, r.level, &match);
        if (r.detail) to_public(*r.detail, &detail);
    }
    const tesmor_member out{sizeof out, member ? TESMOR_INSIDE_MEMBER : r.kind == inside_kind::error ? TESMOR_INSIDE_ERROR : TESMOR_INSIDE_LIMIT,
                            relay.route.data(), relay.route.size(), r.depth, r.size, r.encrypted ? 1 : 0,
                            member && !r.encrypted ? &match : nullptr, error_code(r.error), r.reason, limit_code(r.limit),
                            member && r.detail ? &detail : nullptr, member ? write_code(r.written) : TESMOR_WRITE_NONE,
                            member && r.written != write_status::none && r.written_path && *r.written_path ? r.written_path : nullptr,
                            member ? r.write_error : 0};
    return relay.fn(relay.ctx, &out) != 0;
}

// The walk inside the file src, named path (null: no name); on_disk: the file on disk src reads,
// or null; with output, writing its members.
int walk_file(const byte_source& src, const char* path, const char* on_disk, const tesmor_options& o,
              const tesmor_inside_options& io, tesmor_member_fn fn, void* ctx, member_output* output = nullptr) {
    // The file is examined once: where containers start follows its own answer, however well it
    // is confirmed, and the installer's data its analysis locates; the caller's answer, when it
    // asks for one, is that answer at the caller's level, and the detail that analysis.
    std::vector<unsigned char> work(sfx_window);
    const auto analysis = std::make_unique<detail_work>();
    inside_options w;
    w.examine = examine_options_of(o);
    // The file's own installer data is located whether or not the caller asks for its detail.
    examine_options own_options = w.examine;
    own_options.detail = true;
    examination e;
    if (examine(src, own_options, io.answer && wants_level(io.answer), {work.data(), analysis.get()}, &e) != id_result::ok)
        return TESMOR_E_READ;
    if (io.answer) {
        if (o.detail) to_public(e.detail, o.detail);
        to_public(e.answer, e.level, io.answer);
    }
    id_match own = unknown_match();
    if (e.found.table == sig_table::sfx) {
        own.table = sig_table::sfx;
        own.offset = e.found.offset;
    }
    std::vector<inside_start> starts;
    if (inside_starts(src, own, &e.detail, starts) != inside_result::ok) return TESMOR_E_READ;
    w.depth = io.depth ? io.depth : 1;
    w.max_depth = io.max_depth;
    if (io.max_members) w.max_members = io.max_members;
    if (io.max_bytes) w.max_bytes = io.max_bytes;
    w.threads = io.threads;
    w.output = output;
    w.path = on_disk;
    std::string_view name(path ? path : "");
    if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    member_relay relay{fn, ctx, {}, {}};
    switch (walk_inside(src, name, starts, w, relay_member, &relay)) {
    case inside_result::unavailable: return TESMOR_E_UNSUPPORTED;
    case inside_result::read_error: return TESMOR_E_READ;
    case inside_result::no_memory: return TESMOR_E_NOMEM;
    case inside_result::ok: case inside_result::stopped: break;
    }
    return TESMOR_OK;
}

}  // namespace

extern "C" {

int tesmor_inside_supported(void) { return inside_available() ? 1 : 0; }

int tesmor_inside_path(const char* path, const tesmor_options* options, const tesmor_inside_options* inside,
                       tesmor_member_fn fn, void* ctx) {
    if (!path || !fn) return TESMOR_E_INVALID;
    const tesmor_options o = read_options(options);
    if (!options_ok(options, o) || (inside && inside->size < inside_first)) return TESMOR_E_INVALID;
    const tesmor_inside_options io = read_inside(inside);
    if (io.answer && io.answer->size < match_first) return TESMOR_E_INVALID;
    return guarded([&]() -> int {
        if (!inside_available()) return TESMOR_E_UNSUPPORTED;
        return with_file(path, [&](const sys_file& f) { return walk_file(file_source(f), path, path, o, io, fn, ctx); });
    });
}

int tesmor_inside_reader(uint64_t size, tesmor_read_fn read, void* read_ctx, const char* name,
                         const tesmor_options* options, const tesmor_inside_options* inside, tesmor_member_fn fn,
                         void* ctx) {
    if (!read || !fn || size > static_cast<uint64_t>(INT64_MAX)) return TESMOR_E_INVALID;
    const tesmor_options o = read_options(options);
    if (!options_ok(options, o) || (inside && inside->size < inside_first)) return TESMOR_E_INVALID;
    const tesmor_inside_options io = read_inside(inside);
    if (io.answer && io.answer->size < match_first) return TESMOR_E_INVALID;
    caller_reader r{read, read_ctx};
    return guarded([&]() -> int {
        if (!inside_available()) return TESMOR_E_UNSUPPORTED;
        return walk_file({&r, static_cast<std::int64_t>(size), read_caller}, name, nullptr, o, io, fn, ctx);
    });
}

int tesmor_extract_path(const char* path, const char* directory, const tesmor_options* options,
                        const tesmor_inside_options* inside, const tesmor_extract_options* extract, tesmor_member_fn fn,
                        void* ctx) {
    if (!path || !directory || !fn) return TESMOR_E_INVALID;
    const tesmor_options o = read_options(options);
    if (!options_ok(options, o) || (inside && inside->size < inside_first)) return TESMOR_E_INVALID;
    if (extract && extract->size < extract_first) return TESMOR_E_INVALID;
    const tesmor_inside_options io = read_inside(inside);
    if (io.answer && io.answer->size < match_first) return TESMOR_E_INVALID;
    const bool overwrite = extract && extract->overwrite;
    return guarded([&]() -> int {
        if (!inside_available()) return TESMOR_E_UNSUPPORTED;
        return with_file(path, [&](const sys_file& f) {
            out_folder folder;
            if (const int e = out_folder_open(directory, &folder); e != TESMOR_OK) return e;
            folder_output out(folder, overwrite);
            const int result = walk_file(file_source(f), path, path, o, io, fn, ctx, &out);
            out_folder_close(folder);
            return result;
        });
    });
}

void tesmor_extract_abandon(void) { out_files_discard_all(); }

}  // extern "C"

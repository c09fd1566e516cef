// The walk's state, shared by the walk (inside.cpp), its readers (inside_readers.h) and the
// parallel ZIP (inside_zip.cpp): what the walk has read and reported, and the open container.
#pragma once

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/libraries.h"
#include "core/spares.h"
#include "tesmor/tesmor_errors.h"
#include "core/containers/container.h"
#include "core/inside.h"
#include "engine/analyzers/analyze.h"
#include "engine/examine.h"
#include "engine/formats/msi_tables.h"

namespace walker {

// A record held back while a member before it waits for its answer: it owns what it shows.
struct held_record {
    inside_record r;
    std::vector<inside_step> route;
    std::string reason;
    bool has_reason;
    std::optional<detail_result> detail;
    std::string written_path;

    // The record, pointing at what this holds.
    const inside_record& view() {
        r.route = route;
        r.reason = has_reason ? reason.c_str() : nullptr;
        r.detail = detail ? &*detail : nullptr;
        r.written_path = r.written != write_status::none ? written_path.c_str() : nullptr;
        return r;
    }
};

inline held_record hold(const inside_record& r) {
    return {r, {r.route.begin(), r.route.end()}, r.reason ? r.reason : "", r.reason != nullptr,
            r.detail ? std::optional<detail_result>(*r.detail) : std::nullopt, r.written_path ? r.written_path : ""};
}

// Identification's window, kept from one walk to the next: making and clearing 200 KiB cost a
// small file's walk more than reading it.
using window_spares = spare_pool<std::unique_ptr<unsigned char[]>, 16>;

struct walk_window {
    std::unique_ptr<unsigned char[]> p = made();
    walk_window() = default;
    walk_window(const walk_window&) = delete;
    walk_window& operator=(const walk_window&) = delete;
    ~walk_window() { window_spares::shared().give(p); }
    static std::unique_ptr<unsigned char[]> made() {
        std::unique_ptr<unsigned char[]> spare = window_spares::shared().take();
        return spare ? std::move(spare) : std::make_unique_for_overwrite<unsigned char[]>(sfx_window);
    }
    unsigned char* data() { return p.get(); }
};

// Why an archive could not be read, as the error the walk reports: its directory encrypted, or
// damaged.
inline inside_error archive_error(const archive_api& la, archive* a, const char* reason) {
    const bool encrypted = la.archive_read_has_encrypted_entries(a) > 0 && reason && std::strstr(reason, "ncrypt");
    return encrypted ? inside_error::encrypted : inside_error::damaged;
}

struct walk {
    const archive_api& la;
    const inside_options& opt;
    inside_sink sink;
    void* ctx;
    unsigned depth;       // levels asked for
    unsigned max_depth;   // levels past which no container is opened
    unsigned threads;     // readers a large ZIP file may be shared among, as asked (0: one per processor)
    const char* path;     // the file on disk the walk starts from, or null
    std::vector<inside_step> route;
    walk_window work;   // identification writes all it reads
    std::unique_ptr<detail_work> analysis;   // with opt.examine.detail
    const std::size_t head_need;   // what identification reads of data whose size is not known
    std::uint64_t members = 0, bytes = 0;
    std::size_t spilled = 0;       // bytes of members held whole, all levels
    bool stopped = false;          // a limit was reached, or the sink asked to stop
    bool sink_stopped = false;
    bool read_failed = false;      // the file walked could not be read
    // What a callback of libarchive's or another thread threw: it ends the walk, and goes on
    // to the caller from there (never through libarchive's own frames).
    std::exception_ptr fault;
    unsigned waiting = 0;          // members whose record waits for their last bytes
    unsigned at_depth = 0;         // of the member being read
    std::vector<unsigned char>* head_out = nullptr;   // gets each member's first head_need bytes
    std::vector<held_record> held;

    walk(const archive_api& l, const inside_options& o, inside_sink s, void* c, unsigned d, unsigned md)
        : la(l), opt(o), sink(s), ctx(c), depth(d), max_depth(md),
          threads(o.threads), path(o.path),
          head_need(std::max(head_window, o.examine.extra ? o.examine.extra->head_need : 0)) {
        if (o.examine.detail) analysis = std::make_unique<detail_work>();
    }

    // Where examinations work: each member's in turn, so that nothing of one is kept for the next.
    examine_room room() { return {work.data(), analysis.get()}; }

    void emit(const inside_record& r) {
        if (sink_stopped) return;
        if (waiting > 0) {
            held.push_back(hold(r));
            return;
        }
        if (!sink(ctx, r)) stopped = sink_stopped = true;
    }

    void flush() {
        for (held_record& h : held) {
            if (sink_stopped) break;
            if (!sink(ctx, h.view())) stopped = sink_stopped = true;
        }
        held.clear();
    }

    void reach(inside_limit l, unsigned at_depth) {
        if (stopped) return;
        inside_record r{};
        r.kind = inside_kind::limit;
        r.route = route;
        r.depth = at_depth;
        r.size = -1;
        r.limit = l;
        emit(r);
        stopped = true;
    }

    void error(inside_error e, const char* reason, unsigned at_depth) {
        if (stopped) return;
        inside_record r{};
        r.kind = inside_kind::error;
        r.route = route;
        r.depth = at_depth;
        r.size = -1;
        r.error = e;
        r.reason = reason && *reason ? reason : nullptr;
        emit(r);
    }

    void member(const id_match& m, confidence level, const detail_result* detail, std::int64_t size, unsigned at_depth,
                bool encrypted, write_status written = write_status::none) {
        inside_record r{};
        r.written = written;
        r.written_path = "";
        if (written == write_status::failed) r.write_error = TESMOR_E_ENCRYPTED;
        r.detail = detail;
        r.kind = inside_kind::member;
        r.route = route;
        r.depth = at_depth;
        r.size = size;
        r.encrypted = encrypted;
        r.match = m;
        r.level = level;
        emit(r);
    }
};

// An open container, freed when done: one libarchive reads, or one of ours.
struct level {
    const archive_api& la;
    archive* a = nullptr;
    std::unique_ptr<container_reader> own;
    bool stream = false;          // a compressed stream: one member, the data it holds
    archive_entry* first = nullptr;
    int first_result = ARCHIVE_EOF;
    const msi_layout* installed = nullptr;   // a Windows Installer package's cabinet: the package's layout

    explicit level(const archive_api& l) : la(l) {}
    level(const level&) = delete;
    level& operator=(const level&) = delete;
    ~level() {
        if (a) la.archive_read_free(a);
    }

    // Members a reader can pass over without decompressing them are left to libarchive to
    // skip; any other member is read through, so that every byte decompressed is counted.
    bool skips_cheaply() const {
        if (own) return own->skips_cheaply();
        if (stream || la.archive_filter_count(a) != 1) return false;
        switch (la.archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
        case ARCHIVE_FORMAT_ZIP: case ARCHIVE_FORMAT_TAR: case ARCHIVE_FORMAT_CPIO: case ARCHIVE_FORMAT_AR:
        case ARCHIVE_FORMAT_ISO9660: case ARCHIVE_FORMAT_LHA: case ARCHIVE_FORMAT_XAR:
            return true;
        }
        return false;
    }
};

inline std::string entry_name(const archive_api& la, archive_entry* e) {
    if (const char* s = la.archive_entry_pathname_utf8(e)) return s;
    if (const char* s = la.archive_entry_pathname(e)) return s;
    return {};
}

// Members are files with data of their own: no folders, links or devices (an ar member written
// without a file type is a file).
inline bool is_member(const archive_api& la, archive_entry* e) {
    if (const unsigned type = la.archive_entry_filetype(e); type != AE_IFREG && type != 0) return false;
    return !(la.archive_entry_hardlink(e) && la.archive_entry_size_is_set(e) && la.archive_entry_size(e) == 0);
}

enum class member_end { next, archive_failed };

struct range_reader;

// What a member's container says of it before its data is read.
struct member_head {
    std::int64_t declared;   // its size, -1 when not given
    bool encrypted;
};

inline member_head head_of(const archive_api& la, archive_entry* e) {
    return {e && la.archive_entry_size_is_set(e) ? la.archive_entry_size(e) : -1, e && la.archive_entry_is_data_encrypted(e)};
}

// The current member of lv's container, at depth. archive_failed: the container cannot be read
// past it, for reason.
member_end walk_member(walk& w, level& lv, const member_head& head, unsigned depth, std::string& reason);

// Whether the members of lv, a ZIP file over range at the last level asked for, are worth
// several readers.
bool parallel_fits(const walk& w, const level& lv, const range_reader& range, unsigned depth);

// The members of the ZIP file in range, read by several readers; false when no thread could be
// started (the caller reads them alone).
bool walk_members_in_parallel(walk& w, const range_reader& range, unsigned depth);

}  // namespace walker

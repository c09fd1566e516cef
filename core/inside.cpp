// The walk inside containers, over libarchive's read callbacks. A container is read either from
// a range of a byte source (the file walked, a range located in it, a member held in memory),
// which can seek, or straight from the member that holds it as libarchive decompresses it,
// which cannot: a member's bytes pass once, and only its first 200 KiB and last 64 KiB are
// kept on the way, for identification and its confidence, and for a nested reader to start over.
#include "inside.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/file.h"
#include "core/inside_readers.h"
#include "engine/analyzers/magic.h"
#include "engine/formats/cfb.h"
#include "engine/formats/msi_tables.h"
#include "tesmor/tesmor_errors.h"

namespace walker {

// What libarchive's errno says when no reader knows the data.
#ifdef EFTYPE
constexpr int not_a_format = EFTYPE;
#else
constexpr int not_a_format = EILSEQ;
#endif

enum class opened { no, yes, unreadable };

// Decompressors only: none that runs another program (lrzip, lzop, grzip are left out), and
// not uudecode, whose look for a "begin" line reads through every text member.
void support_filters(const archive_api& la, archive* a) {
    la.archive_read_support_filter_bzip2(a);
    la.archive_read_support_filter_compress(a);
    la.archive_read_support_filter_gzip(a);
    la.archive_read_support_filter_lz4(a);
    la.archive_read_support_filter_lzip(a);
    la.archive_read_support_filter_lzma(a);
    la.archive_read_support_filter_rpm(a);
    la.archive_read_support_filter_xz(a);
    la.archive_read_support_filter_zstd(a);
}

// The archive formats; not mtree, which opens the files its text names.
void support_formats(const archive_api& la, archive* a) {
    la.archive_read_support_format_7zip(a);
    la.archive_read_support_format_ar(a);
    la.archive_read_support_format_cab(a);
    la.archive_read_support_format_cpio(a);
    la.archive_read_support_format_iso9660(a);
    la.archive_read_support_format_lha(a);
    la.archive_read_support_format_rar(a);
    la.archive_read_support_format_rar5(a);
    la.archive_read_support_format_tar(a);
    la.archive_read_support_format_xar(a);
    la.archive_read_support_format_zip(a);
}

// Opens what src holds with one reader of every decompressor and format and, last, the raw
// reader, which takes any data: taking it uncompressed, it says there is no container; taking
// decompressed data, that src is a compressed stream, whose content is its one member. A
// compressed archive (a .tar.gz) is opened again as a stream, so that its content (the .tar) is
// a member of its own. unreadable: a container was recognised but not even its first member
// can be read: why in reason and error.
opened open_level(walk& w, reader& src, level& out, std::string& reason, inside_error& error) {
    const archive_api& la = w.la;
    const auto fresh = [&](bool formats, bool probe) {
        if (out.a) la.archive_read_free(out.a);
        out.a = la.archive_read_new();
        if (!out.a) return ARCHIVE_FATAL;
        support_filters(la, out.a);
        if (formats) support_formats(la, out.a);
        la.archive_read_support_format_raw(out.a);
        src.attach(la, out.a, probe);
        const int r = la.archive_read_open1(out.a);
        return r == ARCHIVE_OK ? la.archive_read_next_header(out.a, &out.first) : r;
    };
    int r = fresh(true, true);
    while (r < ARCHIVE_WARN && r != ARCHIVE_EOF && src.hit_cap() && !src.failed && !w.stopped && src.widen()) r = fresh(true, true);
    if (!out.a || src.failed || w.stopped) return opened::no;
    const int format = la.archive_format(out.a) & ARCHIVE_FORMAT_BASE_MASK;
    const bool compressed = la.archive_filter_count(out.a) > 1;
    if (r < ARCHIVE_WARN && r != ARCHIVE_EOF) {
        if (format == 0 && la.archive_errno(out.a) == not_a_format) return opened::no;
        // A decompressor or a format took the data and found it damaged (a stream cut short
        // fails as its first block is read), or encrypted.
        if (const char* s = la.archive_error_string(out.a)) reason = s;
        error = archive_error(la, out.a, reason.c_str());
        return opened::unreadable;
    }
    out.first_result = r;
    if (!compressed) {
        if (format == ARCHIVE_FORMAT_RAW) return opened::no;
        if (src.hit_cap()) r = fresh(true, false);   // read again, from the bytes kept, without the bound
        else src.go_on();
    } else {
        out.stream = true;
        if (format == ARCHIVE_FORMAT_RAW) src.go_on();
        else r = fresh(false, false);
    }
    if (r < ARCHIVE_WARN && r != ARCHIVE_EOF) {
        if (const char* s = la.archive_error_string(out.a)) reason = s;
        error = archive_error(la, out.a, reason.c_str());
        return opened::unreadable;
    }
    out.first_result = r;
    return opened::yes;
}

// libarchive's weakest readers (LZMA-alone's, whose header is a few plausible numbers) take
// some data that is no container and fail on it at once: such a failure is a damaged container
// only where identification names a format there.
bool known_format(const id_match& m) { return m.table != sig_table::none; }

std::string_view base_name(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Through the masked rows, so that our own binaries carry no clear archive magic.
bool starts_with(const std::vector<unsigned char>& d, const sig_entry& row) {
    return d.size() >= row.length && magic::at(d.data(), row);
}

// A member's name: where the package installs it, for a file of a Windows Installer package's
// cabinet that its tables name; else as its container stores it.
std::string installed_name(const level& lv, std::string stored) {
    if (!lv.installed) return stored;
    const std::string* path = msi_target(*lv.installed, stored);
    return path ? *path : stored;
}

void walk_level(walk& w, level& lv, unsigned depth, std::string_view name, const range_reader* seekable);
void walk_range(walk& w, const byte_source& src, std::span<const inside_start> starts, unsigned depth,
                std::string_view name, const char* path, bool check_only, member_data* parent);

// Opens a member as a container of members at `depth` (check_only: only says whether it is one,
// as a limit record). A member its container keeps on disk is read there; one that must be read
// with seeking is held whole first.
void open_member(walk& w, member_data& m, const id_match& answer, unsigned depth, bool check_only) {
    const std::string name(base_name(w.route.back().name));
    if (const char* path = m.own ? m.own->member_path() : nullptr) {
        sys_file f;
        if (file_open(path, path_text::utf8, &f) == TESMOR_OK) {
            const inside_start whole{start_kind::whole, 0, -1};
            walk_range(w, file_source(f), {&whole, 1}, depth, name, path, check_only, &m);
            file_close(f);
            return;
        }
    }
    const bool mz = m.kept.size() >= 2 && m.kept[0] == 'M' && m.kept[1] == 'Z';
    std::vector<inside_start> starts;
    if (mz) {
        const byte_source head{&m.kept, m.declared >= 0 ? m.declared : static_cast<std::int64_t>(m.kept.size()), memory_read_at};
        inside_starts(head, answer, nullptr, starts);
        if (starts.size() == 1) starts.clear();   // neither an SFX answer nor an overlay: read it as it streams
    }
    const bool seek = !starts.empty() || starts_with(m.kept, magic::seven_zip) || starts_with(m.kept, magic::zip_local) ||
                      may_be_container(m.kept.data(), m.kept.size());
    if (seek) {
        m.hold_within_spill();
        if (w.stopped) return;
        if (m.whole()) {
            const byte_source held{&m.kept, static_cast<std::int64_t>(m.kept.size()), memory_read_at};
            if (starts.empty()) starts.push_back({start_kind::whole, 0, -1});
            walk_range(w, held, starts, depth, name, nullptr, check_only, &m);
            return;
        }
        if (m.failure != ARCHIVE_OK) return;
        // Too large to hold: a ZIP is still read as it streams, by its local headers.
        if (!starts_with(m.kept, magic::zip_local)) {
            if (!check_only) w.error(inside_error::too_large, nullptr, depth);
            return;
        }
    }
    member_reader r(m);
    level lv(w.la);
    std::string reason;
    inside_error error = inside_error::damaged;
    const opened o = open_level(w, r, lv, reason, error);
    if (o == opened::no || (o == opened::unreadable && !known_format(answer))) return;
    if (check_only) {
        w.reach(inside_limit::depth, depth);
        return;
    }
    if (o == opened::unreadable) {
        w.error(error, reason.c_str(), depth);
        return;
    }
    m.opened();
    walk_level(w, lv, depth, name, nullptr);
}

member_end walk_member(walk& w, level& lv, const member_head& head, unsigned depth, std::string& reason) {
    if (w.members >= w.opt.max_members) {
        w.reach(inside_limit::members, depth);
        return member_end::next;
    }
    ++w.members;
    const unsigned outer_depth = w.at_depth;
    w.at_depth = depth;
    struct restore {
        walk& w;
        unsigned d;
        ~restore() { w.at_depth = d; }
    } restore_depth{w, outer_depth};
    const std::int64_t declared = head.declared;
    if (head.encrypted) {
        w.member(unknown_match(), confidence::none, nullptr, declared, depth, true,
                 w.opt.output ? write_status::failed : write_status::none);
        return member_end::next;
    }
    member_data m(w, lv, declared);
    if (w.opt.output) m.out_member = w.opt.output->begin(w.route);
    const bool deeper = depth < w.depth;
    m.may_drain = !deeper;

    // The member's record goes before anything reported while it is read; it waits (and holds
    // back what comes after it) until its answer is known, and, when the walk writes members
    // out, until its last byte is written.
    const std::size_t mark = w.held.size();
    ++w.waiting;
    const auto place = [&](const inside_record& r) {
        w.held.insert(w.held.begin() + static_cast<std::ptrdiff_t>(mark), hold(r));
        if (--w.waiting == 0) w.flush();
    };
    const auto release = [&] {
        if (--w.waiting == 0) w.flush();
    };
    std::optional<held_record> pending;
    // What became of the member's bytes, once they have all passed.
    const auto finish_output = [&] {
        if (!m.out_member) return;
        const char* path = nullptr;
        int error = 0;
        const write_status status = w.opt.output->end(m.out_member, m.ended && !m.cut && m.failure == ARCHIVE_OK, &path, &error);
        m.out_member = nullptr;
        if (!pending) return;
        pending->r.written = status;
        pending->written_path = path ? path : "";
        pending->r.write_error = error;
    };

    // The deep search of an executable reads where its data really is, anywhere in it: such a
    // member is held whole for it, within the spill bound; a larger one is searched as identification
    // searches without it.
    examine_options how = w.opt.examine;
    if (how.flags & id_deep) {
        m.fill(2);
        if ((how.flags & id_force_sfx) || (m.kept.size() >= 2 && m.kept[0] == 'M' && m.kept[1] == 'Z')) {
            m.hold_within_spill();
            if (!m.whole()) how.flags &= ~id_deep;
        }
    }
    examination found{};
    found.found = unknown_match();
    bool answered = false;
    std::int64_t answered_size = -1;   // the size identification took the member to have
    const auto identify = [&](std::int64_t size) {
        m.wants_more = false;
        answered_size = size;
        const byte_source s{&m, size, member_data::read_at};
        return examine_identify(s, how, w.room(), &found) == id_result::ok;
    };
    // A member the walk cut short is identified from its head alone, as data whose size is not
    // known. The answer is confirmed at once, while the window holds identification's head.
    const auto settle = [&] {
        if (w.head_out) w.head_out->assign(m.kept.begin(), m.kept.begin() + static_cast<std::ptrdiff_t>(std::min(m.kept.size(), w.head_need)));
        if (m.cut && !identify(-1)) found.found = unknown_match();
        // What the member's bytes hold never fails a read: what is not held reads as the end.
        examine_confirm({&m, answered_size, member_data::confirm_read_at}, how, true, w.room(), &found);
        inside_record r{};
        r.kind = inside_kind::member;
        r.route = w.route;
        r.depth = depth;
        r.size = declared >= 0 ? declared : m.ended && !m.cut ? static_cast<std::int64_t>(m.total) : -1;
        r.match = found.answer;
        r.level = found.level;
        r.detail = how.detail ? &found.detail : nullptr;
        if (m.out_member) pending = hold(r);
        else place(r);
    };
    if (m.whole()) {
        answered = identify(static_cast<std::int64_t>(m.total));
    } else if (declared >= 0) {
        answered = identify(declared);
    } else {
        m.fill(m.cap);
        if (!m.ended && m.may_drain) m.drain();
        if (m.ended) answered = identify(static_cast<std::int64_t>(m.total));
    }
    if (m.failure == ARCHIVE_FAILED) {
        finish_output();
        inside_record r{};
        r.kind = inside_kind::error;
        r.route = w.route;
        r.depth = depth;
        r.size = -1;
        r.error = inside_error::unreadable;
        r.reason = m.reason.empty() ? nullptr : m.reason.c_str();
        place(r);
        return member_end::next;
    }
    if (m.failure == ARCHIVE_FATAL && !answered) {
        finish_output();
        release();
        reason = m.reason;
        return member_end::archive_failed;
    }
    if (answered) settle();

    if (deeper && !w.stopped && m.failure == ARCHIVE_OK)
        open_member(w, m, found.found, depth + 1, depth + 1 > w.max_depth);

    if (!answered || !lv.skips_cheaply() || m.out_member) m.drain();

    if (!answered) {
        if (m.ended && m.failure == ARCHIVE_OK && !m.cut) answered = identify(static_cast<std::int64_t>(m.total));
        if (!answered) m.cut = true;
        settle();
    }
    if (m.out_member) {
        finish_output();
        if (pending) place(pending->view());
    }
    if (m.failure == ARCHIVE_FATAL) {
        reason = m.reason;
        return member_end::archive_failed;
    }
    return member_end::next;
}

// The members of a container of ours.
void walk_own_level(walk& w, level& lv, unsigned depth) {
    std::string reason;
    member_entry e;
    while (!w.stopped) {
        const step s = lv.own->next(e);
        if (s == step::end) return;
        if (s != step::ok) {
            if (lv.own->read_failed()) return;   // the caller reports the failed read
            w.error(inside_error::damaged, lv.own->reason().c_str(), depth);
            return;
        }
        w.route.push_back({inside_step::entry, start_kind::whole, 0, installed_name(lv, std::move(e.name))});
        const member_end end = walk_member(w, lv, {e.size, e.encrypted}, depth, reason);
        w.route.pop_back();
        if (end == member_end::archive_failed) {
            if (!lv.own->read_failed()) w.error(inside_error::damaged, reason.c_str(), depth);
            return;
        }
    }
}

void walk_level(walk& w, level& lv, unsigned depth, std::string_view name, const range_reader* seekable) {
    const archive_api& la = w.la;
    std::string reason;
    if (lv.own) {
        walk_own_level(w, lv, depth);
        return;
    }
    if (seekable && parallel_fits(w, lv, *seekable, depth) && walk_members_in_parallel(w, *seekable, depth)) return;
    if (lv.stream) {
        w.route.push_back({inside_step::stream, start_kind::whole, 0, stream_content_name(name)});
        const member_end end = walk_member(w, lv, head_of(la, lv.first), depth, reason);
        w.route.pop_back();
        if (end == member_end::archive_failed) w.error(inside_error::damaged, reason.c_str(), depth);
        return;
    }
    archive_entry* e = lv.first;
    for (int r = lv.first_result; !w.stopped; r = la.archive_read_next_header(lv.a, &e)) {
        if (r == ARCHIVE_EOF) return;
        if (r < ARCHIVE_WARN) {
            const char* s = la.archive_error_string(lv.a);
            w.error(archive_error(la, lv.a, s), s, depth);
            return;
        }
        if (!is_member(la, e)) continue;
        w.route.push_back({inside_step::entry, start_kind::whole, 0, installed_name(lv, entry_name(la, e))});
        const member_end end = walk_member(w, lv, head_of(la, e), depth, reason);
        w.route.pop_back();
        if (end == member_end::archive_failed) {
            w.error(inside_error::damaged, reason.c_str(), depth);
            return;
        }
    }
}

// The data walked failed a read: the walk ends, saying so unless it had ended already. True,
// as the start that met it is done with.
bool read_failure(walk& w, unsigned depth) {
    w.read_failed = true;
    if (!w.stopped) w.error(inside_error::read, nullptr, depth);
    w.stopped = true;
    return true;
}

// Walks start s over src (which can seek) when it opens: a located range gives a record of its
// own at depth - 1, before its members. installed: the layout of the package whose cabinet it
// is, or null; ours_only: only our own containers try it. False when no container opens there.
bool walk_start(walk& w, const byte_source& src, const inside_start& s, unsigned depth, std::string_view name,
                const char* path, bool check_only, member_data* parent, const msi_layout* installed,
                bool ours_only = false) {
    const std::uint64_t total = src.size < 0 ? 0 : static_cast<std::uint64_t>(src.size);
    if (s.offset > total) return false;
    const std::uint64_t size = s.size >= 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(s.size), total - s.offset)
                                           : total - s.offset;
    range_reader r(src, s.offset, size);
    // Our own containers first: libarchive's readers take some of them for something else
    // (an installer for the executable it is, a ZIP whose older methods it cannot read).
    sub_range own_range{src, s.offset};
    const byte_source own_src{&own_range, static_cast<std::int64_t>(size), sub_range::read_at};
    const container_place place{s.offset == 0 && size == total ? path : nullptr, name, s.kind == start_kind::overlay,
                                w.opt.max_bytes - std::min(w.opt.max_bytes, w.bytes)};
    level lv(w.la);
    lv.installed = installed;
    std::string reason;
    inside_error error = inside_error::damaged;
    opened o = opened::no;
    // Our containers say damaged only of data they know for theirs (an installer whose loader's
    // table checks): that holds whatever identification names there.
    bool ours_damaged = false;
    switch (open_container(own_src, place, &lv.own, &reason)) {
    case open_result::ok: o = opened::yes; break;
    case open_result::damaged: o = opened::unreadable, ours_damaged = true; break;
    case open_result::read_error: r.failed = true; break;
    case open_result::none:
        if (ours_only) return false;
        o = open_level(w, r, lv, reason, error);
        break;
    }
    if (r.failed) return read_failure(w, depth);
    if (o == opened::no) return false;
    // The range's own answer: its record's, when it is a range of its own, and what says
    // whether a container that failed at once was one at all.
    const bool located = s.kind != start_kind::whole;
    examination e{};
    e.found = unknown_match();
    if (located || o == opened::unreadable) {
        sub_range sr{src, s.offset};
        const byte_source range{&sr, static_cast<std::int64_t>(size), sub_range::read_at};
        if (examine(range, w.opt.examine, true, w.room(), &e) != id_result::ok) return read_failure(w, depth);
    }
    if (o == opened::unreadable && !ours_damaged && !known_format(e.found)) return false;
    if (check_only) {
        w.reach(inside_limit::depth, depth);
        return true;
    }
    if (located) {
        w.route.push_back({inside_step::range, s.kind, s.offset, {}});
        w.member(e.answer, e.level, w.opt.examine.detail ? &e.detail : nullptr, static_cast<std::int64_t>(size), depth - 1,
                 false);
    }
    if (o == opened::unreadable) {
        w.error(error, reason.c_str(), depth);
    } else {
        if (parent) parent->opened();
        walk_level(w, lv, depth, name, &r);
    }
    if (lv.own && lv.own->read_failed()) r.failed = true;
    if (r.failed && !w.read_failed) {
        w.read_failed = true;
        w.error(inside_error::read, nullptr, depth);
        w.stopped = true;
    }
    if (located) w.route.pop_back();
    return true;
}

// A payload inside a Windows Installer package (src): the package's embedded cabinets that lie
// in one piece, in the order of its disks, each a range of its own whose files are named where
// the package installs them, as msiextract writes them; the payload alone where the package
// lists none of them. False when src is no package, or none of them opens.
bool walk_package(walk& w, const byte_source& src, const inside_start& payload, unsigned depth, std::string_view name,
                  bool check_only, member_data* parent) {
    auto scratch = std::make_unique_for_overwrite<unsigned char[]>(reader_scratch);
    format_reader r(src, {~0u, 2 * msi_tables_most}, scratch.get());
    msi_layout layout;
    const bool package = msi_read_layout(r, 0, &layout);
    if (r.failed()) return read_failure(w, depth);
    if (!package) return false;
    std::vector<inside_start> cabinets;
    for (const cfb_entry& e : layout.cabinets) {
        std::uint64_t at = 0;
        if (cfb_stream_extent(r, 0, e, &at)) cabinets.push_back({start_kind::payload, at, static_cast<std::int64_t>(e.size)});
    }
    if (std::none_of(cabinets.begin(), cabinets.end(), [&](const inside_start& c) { return c.offset == payload.offset; }))
        cabinets.assign(1, payload);
    bool walked = false;
    for (const inside_start& c : cabinets) {
        if (w.stopped) break;
        walked = walk_start(w, src, c, depth, name, nullptr, check_only, parent, &layout) || walked;
    }
    return walked;
}

// The first of starts that opens, over src (which can seek; path: the file on disk that holds
// exactly src, or null). An installer of ours is read from
// the whole executable, where the installer's own rule finds its data and the stub it carries:
// the whole range goes to our containers first, before the ranges the answer and the overlay
// locate.
void walk_range(walk& w, const byte_source& src, std::span<const inside_start> starts, unsigned depth,
                std::string_view name, const char* path, bool check_only, member_data* parent) {
    if (starts.size() > 1)
        for (const inside_start& s : starts)
            if (s.kind == start_kind::whole && walk_start(w, src, s, depth, name, path, check_only, parent, nullptr, true))
                return;
    for (const inside_start& s : starts) {
        if (s.kind == start_kind::payload && walk_package(w, src, s, depth, name, check_only, parent)) return;
        if (walk_start(w, src, s, depth, name, path, check_only, parent, nullptr)) return;
    }
}

}  // namespace walker

using namespace walker;

bool inside_available() {
    library_load why = library_load::ok;
    archive_library(&why);
    return why != library_load::missing;
}

inside_result walk_inside(const byte_source& src, std::string_view name, std::span<const inside_start> starts,
                          const inside_options& options, inside_sink sink, void* ctx) {
    library_load why = library_load::ok;
    const archive_api* la = archive_library(&why);
    if (!la) return why == library_load::failed ? inside_result::no_memory : inside_result::unavailable;
    const unsigned depth = std::clamp(options.depth, 1u, inside_depth_cap);
    const unsigned max_depth = options.max_depth ? std::clamp(options.max_depth, 1u, inside_depth_cap) : depth;
    walk w(*la, options, sink, ctx, depth, max_depth);
    walk_range(w, src, starts, 1, name, w.path, false, nullptr);
    if (w.fault) std::rethrow_exception(w.fault);
    if (w.read_failed) return inside_result::read_error;
    return w.sink_stopped ? inside_result::stopped : inside_result::ok;
}

// The walk inside containers, over libarchive's read callbacks. A container is read either from
// a range of a byte source (the file walked, a range located in it, a member held in memory),
// which can seek, or straight from the member that holds it as libarchive decompresses it,
// which cannot: a member's bytes pass once, and only its first 200 KiB and last 64 KiB are
// kept on the way, for identification and its confidence, and for a nested reader to start over.
#include "inside.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/analyzers/analyze.h"
#include "archive_api.h"
#include "engine/formats/checks.h"
#include "engine/analyzers/magic.h"
#include "parallel.h"

namespace {

constexpr std::size_t range_block = 65536;   // bytes handed to libarchive per read of a range
// Zeros for the holes of a sparse member, handed out in pieces of this size.
constexpr unsigned char zero_block[16384] = {};

// What libarchive's errno says when no reader knows the data.
#ifdef EFTYPE
constexpr int not_a_format = EFTYPE;
#else
constexpr int not_a_format = EILSEQ;
#endif

// A record held back while a member before it waits for its answer: it owns what it shows.
struct held_record {
    inside_record r;
    std::vector<inside_step> route;
    std::string reason;
    bool has_reason;
    std::optional<detail_result> detail;

    // The record, pointing at what this holds.
    const inside_record& view() {
        r.route = route;
        r.reason = has_reason ? reason.c_str() : nullptr;
        r.detail = detail ? &*detail : nullptr;
        return r;
    }
};

held_record hold(const inside_record& r) {
    return {r, {r.route.begin(), r.route.end()}, r.reason ? r.reason : "", r.reason != nullptr,
            r.detail ? std::optional<detail_result>(*r.detail) : std::nullopt};
}

// Why an archive could not be read, as the error the walk reports: its directory encrypted, or
// damaged.
inside_error archive_error(const archive_api& la, archive* a, const char* reason) {
    const bool encrypted = la.archive_read_has_encrypted_entries(a) > 0 && reason && std::strstr(reason, "ncrypt");
    return encrypted ? inside_error::encrypted : inside_error::damaged;
}

// Identification's window, kept from one walk to the next on each thread: making and clearing
// 200 KiB cost a small file's walk more than reading it. A walk within a walk makes its own.
thread_local std::unique_ptr<unsigned char[]> spare_window;

struct walk_window {
    std::unique_ptr<unsigned char[]> p =
        spare_window ? std::move(spare_window) : std::make_unique_for_overwrite<unsigned char[]>(sfx_window);
    walk_window() = default;
    walk_window(const walk_window&) = delete;
    walk_window& operator=(const walk_window&) = delete;
    ~walk_window() {
        if (!spare_window) spare_window = std::move(p);
    }
    unsigned char* data() { return p.get(); }
};

struct walk {
    const archive_api& la;
    const inside_options& opt;
    inside_sink sink;
    void* ctx;
    unsigned depth;       // levels asked for
    unsigned max_depth;   // levels past which no container is opened
    unsigned threads;     // readers a large ZIP file may be shared among, as asked (0: one per processor)
    std::vector<inside_step> route;
    walk_window work;   // identification writes all it reads
    std::unique_ptr<detail_work> analysis;   // with opt.detail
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
          threads(o.threads),
          head_need(std::max(head_window, o.extra ? o.extra->head_need : 0)) {
        if (o.detail) analysis = std::make_unique<detail_work>();
    }

    // The answer's confidence and, when asked for, its detail, over src as identification left
    // work (kept: the head it read). False when src failed a read.
    bool confirm(const byte_source& src, const id_match& m, std::size_t kept, confidence* level, detail_result* detail) {
        *level = confidence::none;
        if (match_confidence(src, m, opt.extra, work.data(), kept, level) != id_result::ok) return false;
        if (!analysis) return true;
        // The checks may have used the work buffer's end: the head is taken up to there only.
        return analyze_source(src, work.data(), std::min(kept, kept_after_checks), analysis.get(), detail) == id_result::ok;
    }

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
                bool encrypted) {
        inside_record r{};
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

// ---- What libarchive reads from --------------------------------------------------------

struct reader {
    virtual ~reader() = default;
    // Sets the archive's callbacks to read from here, from the first byte. A probe reads no
    // further than can be read again.
    virtual void attach(const archive_api& la, archive* a, bool probe) = 0;
    // The probe found what it reads and goes on reading it.
    virtual void go_on() {}
    // The probe stopped at its bound: what it found must be read again.
    virtual bool hit_cap() const { return false; }
    // Widens the probe's bound, for one that failed at it; false when it cannot grow.
    virtual bool widen() { return false; }
    bool failed = false;   // the data walked could not be read: no fault of the container
};

// A range of a byte source, which libarchive may seek in.
struct range_reader final : reader {
    byte_source src;
    std::uint64_t base, size, at = 0;
    std::unique_ptr<unsigned char[]> buf = std::make_unique_for_overwrite<unsigned char[]>(range_block);

    range_reader(const byte_source& s, std::uint64_t b, std::uint64_t n) : src(s), base(b), size(n) {}

    static la_ssize_t read(archive*, void* ctx, const void** out) {
        auto& r = *static_cast<range_reader*>(ctx);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(range_block, r.size - r.at));
        if (n == 0) return 0;
        const long long got = r.src.read_at(r.src.ctx, r.base + r.at, r.buf.get(), n);
        if (got < 0) {
            r.failed = true;
            return ARCHIVE_FATAL;
        }
        r.at += static_cast<std::uint64_t>(got);
        *out = r.buf.get();
        return static_cast<la_ssize_t>(got);
    }

    static la_int64_t skip(archive*, void* ctx, la_int64_t request) {
        auto& r = *static_cast<range_reader*>(ctx);
        const std::uint64_t n = request < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(request), r.size - r.at);
        r.at += n;
        return static_cast<la_int64_t>(n);
    }

    static la_int64_t seek(archive*, void* ctx, la_int64_t offset, int whence) {
        auto& r = *static_cast<range_reader*>(ctx);
        const std::int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<std::int64_t>(r.at)
                                                                              : static_cast<std::int64_t>(r.size);
        if ((offset < 0 && -offset > from) || (offset > 0 && static_cast<std::uint64_t>(offset) > r.size)) return ARCHIVE_FATAL;
        const std::uint64_t to = static_cast<std::uint64_t>(from + offset);
        r.at = std::min(to, r.size);
        return static_cast<la_int64_t>(r.at);
    }

    void attach(const archive_api& la, archive* a, bool) override {
        at = 0;
        la.archive_read_set_read_callback(a, read);
        la.archive_read_set_skip_callback(a, skip);
        la.archive_read_set_seek_callback(a, seek);
        la.archive_read_set_callback_data(a, this);
    }
};

// The bytes kept of a member's end: as far back as a tail row (built in, or of one's own) looks,
// and as the end of a ZIP archive lies for its confidence.
constexpr std::size_t member_tail = user_window;
static_assert(member_tail >= tail_window);

// A member's bytes as they come out of its archive, pulled one piece at a time. The first
// `cap` bytes are kept (for identification, and for a nested reader that starts over), and
// of the bytes past them the last member_tail; every byte is counted against the walk's limit.
struct member_data {
    walk& w;
    archive* ar;
    std::int64_t declared;                  // the size the archive gives, -1 when it gives none
    std::size_t cap = sfx_window;
    std::vector<unsigned char> kept;
    // Bytes [total - tail_len, total), each at its position modulo member_tail; made when the
    // first byte past the head comes, as most members never have one.
    std::unique_ptr<unsigned char[]> tail;
    std::size_t tail_len = 0;
    std::uint64_t total = 0;                // bytes pulled
    const unsigned char* last = nullptr;    // the piece pulled last: bytes [total - last_len, total)
    std::size_t last_len = 0;
    const unsigned char* block = nullptr;   // what the archive gave and was not pulled yet
    std::size_t block_len = 0;
    std::uint64_t block_at = 0;
    bool have_block = false;
    unsigned empty_blocks = 0;              // in a row
    bool ended = false;                     // no more bytes: the end, a failure or a limit
    bool cut = false;                       // the walk stopped before the member's end
    int failure = ARCHIVE_OK;               // ARCHIVE_FAILED (this member) or ARCHIVE_FATAL (the archive)
    std::string reason;
    bool may_drain = false;                 // identification may read to the end at once
    bool wants_more = false;                // identification asked for bytes not kept yet
    std::size_t spilled = 0;                // of w.spilled: what is kept past the head

    member_data(walk& wk, archive* a, std::int64_t size) : w(wk), ar(a), declared(size) {}

    member_data(const member_data&) = delete;
    member_data& operator=(const member_data&) = delete;
    ~member_data() { w.spilled -= spilled; }

    void keep(const unsigned char* p, std::size_t n) {
        n = std::min(n, cap > kept.size() ? cap - kept.size() : 0);
        // Room at once for the head, or for the whole member where its archive says it is smaller.
        if (kept.empty() && declared >= 0) kept.reserve(std::min<std::uint64_t>(cap, std::max<std::uint64_t>(n, declared)));
        kept.insert(kept.end(), p, p + n);
        // What is kept past the head counts against the spill bound.
        const std::size_t past = kept.size() > sfx_window ? kept.size() - sfx_window : 0;
        w.spilled += past - spilled;
        spilled = past;
    }

    // Keeps up to `bytes` from now on, the part of the last piece not kept yet first.
    void keep_up_to(std::size_t bytes) {
        cap = std::max(cap, bytes);
        const std::uint64_t piece = total - last_len;
        if (last_len > 0 && kept.size() < total && kept.size() >= piece)
            keep(last + (kept.size() - piece), static_cast<std::size_t>(total - kept.size()));
    }

    // Into the tail: the bytes of [total, total + n) past the kept head, and of a member whose
    // size is given only those within member_tail of its end.
    void keep_tail(const unsigned char* p, std::size_t n) {
        const std::uint64_t end = total + n;
        std::uint64_t from = std::max<std::uint64_t>(total, kept.size());
        if (declared >= 0 && static_cast<std::uint64_t>(declared) > member_tail)
            from = std::max<std::uint64_t>(from, static_cast<std::uint64_t>(declared) - member_tail);
        from = std::max<std::uint64_t>(from, end > member_tail ? end - member_tail : 0);
        if (from >= end) return;
        if (!tail) tail = std::make_unique<unsigned char[]>(member_tail);
        if (from > total) tail_len = 0;   // bytes passed over: what is held no longer runs up to here
        for (std::uint64_t pos = from; pos < end;) {
            const std::size_t at = static_cast<std::size_t>(pos % member_tail);
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(end - pos, member_tail - at));
            std::memcpy(tail.get() + at, p + (pos - total), k);
            pos += k;
        }
        tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(member_tail, tail_len + (end - from)));
    }

    void observe(const unsigned char* p, std::size_t n) {
        keep(p, n);
        keep_tail(p, n);
        total += n;
        last = p;
        last_len = n;
    }

    // One more piece; false at the end of the member, on a failure, or at the walk's limits.
    bool pull() {
        if (ended) return false;
        if (w.stopped) {
            cut = true;
            return end();
        }
        for (;;) {
            if (!have_block) {
                const void* p = nullptr;
                size_t n = 0;
                la_int64_t at = 0;
                const int r = w.la.archive_read_data_block(ar, &p, &n, &at);
                if (r == ARCHIVE_EOF) return end();
                if (r < ARCHIVE_WARN) {
                    failure = r == ARCHIVE_FAILED ? ARCHIVE_FAILED : ARCHIVE_FATAL;
                    if (const char* s = w.la.archive_error_string(ar)) reason = s;
                    return end();
                }
                block = static_cast<const unsigned char*>(p);
                block_len = n;
                block_at = at < 0 ? total : static_cast<std::uint64_t>(at);
                have_block = true;
            }
            // A sparse member's hole reads as zeros; an empty block says nothing.
            const bool hole = block_at > total;
            if (!hole && block_len == 0) {
                have_block = false;
                if (++empty_blocks > 1000) {   // a reader going round without progress
                    failure = ARCHIVE_FATAL;
                    return end();
                }
                continue;
            }
            empty_blocks = 0;
            const std::size_t n = hole ? static_cast<std::size_t>(std::min<std::uint64_t>(block_at - total, sizeof zero_block))
                                       : block_len;
            // The walk reads exactly as many bytes as it may, wherever libarchive's pieces end.
            if (const std::uint64_t room = w.opt.max_bytes - std::min(w.opt.max_bytes, w.bytes); n > room) {
                w.bytes += room;
                observe(hole ? zero_block : block, static_cast<std::size_t>(room));
                w.reach(inside_limit::bytes, w.at_depth);
                cut = true;
                return end();
            }
            w.bytes += n;
            if (!hole) have_block = false;
            observe(hole ? zero_block : block, n);
            return true;
        }
    }

    bool end() {
        ended = true;
        last_len = 0;
        return false;
    }

    // Pulls until `upto` bytes are kept (at most cap) or the member ends.
    void fill(std::uint64_t upto) {
        while (kept.size() < upto && kept.size() < cap && pull()) {}
    }

    void drain() {
        while (pull()) {}
    }

    bool whole() const { return ended && !cut && failure == ARCHIVE_OK && total == kept.size(); }

    // Keeps as much of the member as the spill bound leaves, to hold it whole where it fits.
    void hold_within_spill() {
        keep_up_to(w.opt.spill > w.spilled ? w.opt.spill - w.spilled : 0);
        fill(cap);
        if (!ended && total == kept.size()) pull();   // ends there, or is larger
    }

    // Bytes at [off, off + n) from the kept head and, once ended, the tail: how many could be
    // copied before the first byte held by neither.
    std::size_t copy_held(std::uint64_t off, unsigned char* out, std::size_t n) const {
        std::size_t got = 0;
        while (got < n) {
            const std::uint64_t pos = off + got;
            if (pos < kept.size()) {
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n - got, kept.size() - pos));
                std::memcpy(out + got, kept.data() + pos, k);
                got += k;
                continue;
            }
            if (!ended || pos >= total || pos < total - tail_len) break;
            const std::size_t at = static_cast<std::size_t>(pos % member_tail);
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>({n - got, total - pos, member_tail - at}));
            std::memcpy(out + got, tail.get() + at, k);
            got += k;
        }
        return got;
    }

    // Identification's reads. Until the member has ended only the part that can be kept is
    // read (then the rest may still go to a nested reader); once ended, the kept head and
    // the tail serve every read identification makes.
    static long long read_at(void* ctx, std::uint64_t off, void* buf, std::size_t n) {
        auto& m = *static_cast<member_data*>(ctx);
        if (!m.ended && (off > m.cap || n > m.cap - off)) {
            if (!m.may_drain) {
                m.wants_more = true;
                return -1;
            }
            m.drain();
        }
        if (!m.ended) m.fill(off + n);
        if (m.failure != ARCHIVE_OK) return -1;
        const std::size_t got = m.copy_held(off, static_cast<unsigned char*>(buf), n);
        if (got < n && off + got < m.total) return -1;   // never asked for by identification
        return static_cast<long long>(got);
    }

    // The reads that confirm an answer: as identification's, but a member that may still be
    // opened is kept up to the spill bound rather than read through, and what is held of
    // neither end reads as the end of the data, as on a stream read once, so that the answer
    // is confirmed only as far as the bytes held allow.
    static long long confirm_read_at(void* ctx, std::uint64_t off, void* buf, std::size_t n) {
        auto& m = *static_cast<member_data*>(ctx);
        if (!m.ended && (off > m.kept.size() || n > m.kept.size() - off)) {
            if (m.may_drain) m.drain();
            else if (off > m.cap || n > m.cap - off) m.hold_within_spill();
            else m.fill(off + n);
        }
        return static_cast<long long>(m.copy_held(off, static_cast<unsigned char*>(buf), n));
    }
};

// A member read by a nested archive: the kept bytes first, then the rest of the last piece,
// then pieces pulled from the member's archive as the nested reader asks.
struct member_reader final : reader {
    member_data& m;
    std::uint64_t at = 0;
    bool probe = false;
    bool capped = false;

    explicit member_reader(member_data& d) : m(d) {}

    static la_ssize_t read(archive*, void* ctx, const void** out) {
        auto& r = *static_cast<member_reader*>(ctx);
        try {
            return r.next(out);
        } catch (...) {
            r.m.w.fault = std::current_exception();
            r.m.w.stopped = true;
            return ARCHIVE_FATAL;
        }
    }

    la_ssize_t next(const void** out) {
        for (;;) {
            if (at < m.kept.size()) {
                *out = m.kept.data() + at;
                const std::size_t n = static_cast<std::size_t>(m.kept.size() - at);
                at += n;
                return static_cast<la_ssize_t>(n);
            }
            if (at < m.total) {
                const std::uint64_t piece = m.total - m.last_len;
                if (at < piece) return ARCHIVE_FATAL;   // passed already: cannot happen, as the probe stops at cap
                *out = m.last + (at - piece);
                const std::size_t n = static_cast<std::size_t>(m.total - at);
                at = m.total;
                return static_cast<la_ssize_t>(n);
            }
            if (probe && at >= m.cap) {
                capped = true;
                return 0;
            }
            if (!m.pull()) return m.failure == ARCHIVE_OK && !m.w.stopped ? 0 : ARCHIVE_FATAL;
        }
    }

    void attach(const archive_api& la, archive* a, bool as_probe) override {
        at = 0;
        probe = as_probe;
        capped = false;
        la.archive_read_set_read_callback(a, read);
        la.archive_read_set_callback_data(a, this);
    }

    void go_on() override { probe = false; }
    bool hit_cap() const override { return capped; }

    // Four times as much kept, within what the spill bound leaves this member: a decompressor
    // may need that much before its first byte out (bzip2 decodes blocks of up to 900 kB).
    bool widen() override {
        const std::size_t others = m.w.spilled - m.spilled;
        const std::size_t most = sfx_window + (m.w.opt.spill > others ? m.w.opt.spill - others : 0);
        const std::size_t wider = std::min(most, m.cap * 4);
        if (wider <= m.cap) return false;
        m.keep_up_to(wider);
        return true;
    }
};

// Byte source over a range of another, for identifying a located range.
struct sub_range {
    byte_source src;
    std::uint64_t base;

    static long long read_at(void* ctx, std::uint64_t off, void* buf, std::size_t n) {
        const auto& s = *static_cast<const sub_range*>(ctx);
        return s.src.read_at(s.src.ctx, s.base + off, buf, n);
    }
};

long long memory_read_at(void* ctx, std::uint64_t off, void* buf, std::size_t n) {
    const auto& d = *static_cast<const std::vector<unsigned char>*>(ctx);
    if (off >= d.size()) return 0;
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, d.size() - off));
    std::memcpy(buf, d.data() + off, k);
    return static_cast<long long>(k);
}

// ---- Containers --------------------------------------------------------------------------

// An open container, freed when done.
struct level {
    const archive_api& la;
    archive* a = nullptr;
    bool stream = false;          // a compressed stream: one member, the data it holds
    archive_entry* first = nullptr;
    int first_result = ARCHIVE_EOF;

    explicit level(const archive_api& l) : la(l) {}
    level(const level&) = delete;
    level& operator=(const level&) = delete;
    ~level() {
        if (a) la.archive_read_free(a);
    }

    // Members a reader can pass over without decompressing them are left to libarchive to
    // skip; any other member is read through, so that every byte decompressed is counted.
    bool skips_cheaply() const {
        if (stream || la.archive_filter_count(a) != 1) return false;
        switch (la.archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
        case ARCHIVE_FORMAT_ZIP: case ARCHIVE_FORMAT_TAR: case ARCHIVE_FORMAT_CPIO: case ARCHIVE_FORMAT_AR:
        case ARCHIVE_FORMAT_ISO9660: case ARCHIVE_FORMAT_LHA: case ARCHIVE_FORMAT_XAR:
            return true;
        }
        return false;
    }
};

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

std::string entry_name(const archive_api& la, archive_entry* e) {
    if (const char* s = la.archive_entry_pathname_utf8(e)) return s;
    if (const char* s = la.archive_entry_pathname(e)) return s;
    return {};
}

// Through the masked rows, so that our own binaries carry no clear archive magic.
bool starts_with(const std::vector<unsigned char>& d, const sig_entry& row) {
    return d.size() >= row.length && magic::at(d.data(), row);
}

void walk_level(walk& w, level& lv, unsigned depth, std::string_view name, const range_reader* seekable);
void walk_range(walk& w, const byte_source& src, std::span<const inside_start> starts, unsigned depth,
                std::string_view name, bool check_only);

enum class member_end { next, archive_failed };

// Opens a member as a container of members at `depth` (check_only: only says whether it is one,
// as a limit record). Held whole first when it must be read with seeking.
void open_member(walk& w, member_data& m, const id_match& answer, unsigned depth, bool check_only) {
    const std::string name(base_name(w.route.back().name));
    const bool mz = m.kept.size() >= 2 && m.kept[0] == 'M' && m.kept[1] == 'Z';
    std::vector<inside_start> starts;
    if (mz) {
        const byte_source head{&m.kept, m.declared >= 0 ? m.declared : static_cast<std::int64_t>(m.kept.size()), memory_read_at};
        inside_starts(head, answer, nullptr, starts);
        if (starts.size() == 1) starts.clear();   // neither an SFX answer nor an overlay: read it as it streams
    }
    const bool seek = !starts.empty() || starts_with(m.kept, magic::seven_zip) || starts_with(m.kept, magic::zip_local);
    if (seek) {
        m.hold_within_spill();
        if (w.stopped) return;
        if (m.whole()) {
            const byte_source held{&m.kept, static_cast<std::int64_t>(m.kept.size()), memory_read_at};
            if (starts.empty()) starts.push_back({start_kind::whole, 0, -1});
            walk_range(w, held, starts, depth, name, check_only);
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
    walk_level(w, lv, depth, name, nullptr);
}

// One member of lv's archive (e: its entry), at depth. archive_failed: the archive cannot be read
// past it, for reason.
member_end walk_member(walk& w, level& lv, archive_entry* e, unsigned depth, std::string& reason) {
    const archive_api& la = w.la;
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
    const std::int64_t declared = e && la.archive_entry_size_is_set(e) ? la.archive_entry_size(e) : -1;
    if (e && la.archive_entry_is_data_encrypted(e)) {
        w.member(unknown_match(), confidence::none, nullptr, declared, depth, true);
        return member_end::next;
    }
    member_data m(w, lv.a, declared);
    const bool deeper = depth < w.depth;
    m.may_drain = !deeper;

    // The member's record goes before anything reported while it is read; it waits (and holds
    // back what comes after it) until its answer is known.
    const std::size_t mark = w.held.size();
    ++w.waiting;
    const auto place = [&](const inside_record& r) {
        w.held.insert(w.held.begin() + static_cast<std::ptrdiff_t>(mark), hold(r));
        if (--w.waiting == 0) w.flush();
    };
    const auto release = [&] {
        if (--w.waiting == 0) w.flush();
    };

    // The deep search of an executable reads where its data really is, anywhere in it: such a
    // member is held whole for it, within the spill bound; a larger one is searched as identification
    // searches without it.
    unsigned flags = w.opt.flags;
    if (flags & id_deep) {
        m.fill(2);
        if ((flags & id_force_sfx) || (m.kept.size() >= 2 && m.kept[0] == 'M' && m.kept[1] == 'Z')) {
            m.hold_within_spill();
            if (!m.whole()) flags &= ~id_deep;
        }
    }
    id_match answer = unknown_match();
    bool answered = false;
    std::int64_t answered_size = -1;   // the size identification took the member to have
    std::size_t id_kept = 0;           // the head identification left in w.work
    const auto identify = [&](std::int64_t size) {
        m.wants_more = false;
        answered_size = size;
        const byte_source s{&m, size, member_data::read_at};
        return identify_source(s, flags, w.work.data(), &answer, w.opt.extra, &id_kept) == id_result::ok;
    };
    // A member the walk cut short is identified from its head alone, as data whose size is not
    // known. The answer is confirmed at once, while w.work holds identification's head.
    const auto settle = [&] {
        if (w.head_out) w.head_out->assign(m.kept.begin(), m.kept.begin() + static_cast<std::ptrdiff_t>(std::min(m.kept.size(), w.head_need)));
        if (m.cut && !identify(-1)) answer = unknown_match();
        confidence level;
        detail_result detail{};
        // What the member's bytes hold never fails a read: what is not held reads as the end.
        w.confirm({&m, answered_size, member_data::confirm_read_at}, answer, id_kept, &level, &detail);
        inside_record r{};
        r.kind = inside_kind::member;
        r.route = w.route;
        r.depth = depth;
        r.size = declared >= 0 ? declared : m.ended && !m.cut ? static_cast<std::int64_t>(m.total) : -1;
        r.match = answer;
        r.level = level;
        r.detail = w.analysis ? &detail : nullptr;
        place(r);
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
        release();
        reason = m.reason;
        return member_end::archive_failed;
    }
    if (answered) settle();

    if (deeper && !w.stopped && m.failure == ARCHIVE_OK)
        open_member(w, m, answer, depth + 1, depth + 1 > w.max_depth);

    if (!answered || !lv.skips_cheaply()) m.drain();

    if (!answered) {
        if (m.ended && m.failure == ARCHIVE_OK && !m.cut) answered = identify(static_cast<std::int64_t>(m.total));
        if (!answered) m.cut = true;
        settle();
    }
    if (m.failure == ARCHIVE_FATAL) {
        reason = m.reason;
        return member_end::archive_failed;
    }
    return member_end::next;
}

// Members are files with data of their own: no folders, links or devices (an ar member written
// without a file type is a file).
bool is_member(const archive_api& la, archive_entry* e) {
    if (const unsigned type = la.archive_entry_filetype(e); type != AE_IFREG && type != 0) return false;
    return !(la.archive_entry_hardlink(e) && la.archive_entry_size_is_set(e) && la.archive_entry_size(e) == 0);
}

// ---- Large ZIP files on several threads --------------------------------------------------
//
// A member whose first bytes name nothing is read to its end for its last bytes, and inflating
// is most of the work; a ZIP file can be read by several readers at once, each seeking to its
// own members. So the members of a large ZIP that can seek, when they are the last level asked
// for, are shared out in runs: reader k of n reads runs k, k + n, ..., each member as the walk
// alone would, and the walk reports them in archive order and keeps its limits over them in
// that order. A reader reads no more of a run than the walk may still read. So the members and
// their answers are those the walk alone reports, whatever the readers' pace; only where the
// bytes limit falls may move, as each reader counts the whole pieces libarchive hands it, and
// a reader that passed over other members gets other pieces (the same for the same n).
// A reader for each 2 MiB of the file at most (so one alone under 4 MiB): less work than that
// costs a thread more than it saves.
constexpr std::uint64_t reader_share = std::uint64_t{2} << 20;
constexpr std::size_t run_length = 64;                              // members handed over at once

// What a reader found of one member, or that the archive ends before it.
struct shared_member {
    bool ends = false;          // no member here: the archive ends (EOF) or fails at its header
    int end_result = ARCHIVE_EOF;
    inside_error error = inside_error::damaged;   // why it fails at its header
    std::string name;
    std::int64_t declared = -1;
    std::vector<held_record> records;   // its own record (a member, or an error of its data)
    std::uint64_t bytes = 0;            // read for it
    bool cut = false;                   // its reader stopped at the bytes the walk had left
    bool failed = false;                // the archive cannot be read past it
    bool read_failed = false;           // the file walked could not be read
    std::string reason;
    std::vector<unsigned char> head;
};

struct shared_level {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::size_t, std::vector<shared_member>> runs;
    std::size_t next = 0;           // the run the walk reports next
    std::uint64_t room = 0;         // bytes the walk may still read, as of that run
    std::size_t ahead = 0;          // how many runs past next a reader may start
    bool stop = false;
    std::exception_ptr fault;       // what a reader threw
};

bool keep_record(void* ctx, const inside_record& r) {
    auto& m = *static_cast<shared_member*>(ctx);
    if (r.kind != inside_kind::limit) m.records.push_back(hold(r));
    return true;
}

void read_share_run(const walk& parent, const std::vector<inside_step>& route, const range_reader& range, shared_level& sl,
                    unsigned k, unsigned n, unsigned depth) {
    const archive_api& la = parent.la;
    std::vector<shared_member> run;
    const auto post = [&](std::size_t number) {
        std::lock_guard<std::mutex> g(sl.lock);
        sl.runs.try_emplace(number, std::move(run));
        run.clear();
        sl.changed.notify_all();
    };
    range_reader r(range.src, range.base, range.size);
    level lv(la);
    lv.a = la.archive_read_new();
    inside_options o = parent.opt;
    o.max_members = UINT64_MAX;
    shared_member current;
    walk w(la, o, keep_record, &current, parent.depth, parent.max_depth);
    w.route = route;
    std::vector<unsigned char> head;
    w.head_out = &head;
    int res = lv.a ? la.archive_read_support_format_zip(lv.a) : ARCHIVE_FATAL;
    if (res == ARCHIVE_OK) {
        r.attach(la, lv.a, false);
        res = la.archive_read_open1(lv.a);
    }
    for (std::size_t i = 0;;) {
        const std::size_t number = i / run_length;
        const bool mine = number % n == k;
        archive_entry* e = nullptr;
        if (res == ARCHIVE_OK) res = la.archive_read_next_header(lv.a, &e);
        if (res == ARCHIVE_EOF || res < ARCHIVE_WARN) {
            if (!mine) return;   // its reader meets the same end
            shared_member end;
            end.ends = true;
            end.end_result = res < ARCHIVE_WARN ? ARCHIVE_FATAL : ARCHIVE_EOF;
            if (res < ARCHIVE_WARN && lv.a) {
                if (const char* s = la.archive_error_string(lv.a)) end.reason = s;
                end.error = archive_error(la, lv.a, end.reason.c_str());
            }
            run.push_back(std::move(end));
            post(number);
            return;
        }
        res = ARCHIVE_OK;
        if (!is_member(la, e)) continue;
        if (mine) {
            if (i % run_length == 0) {
                std::unique_lock<std::mutex> g(sl.lock);
                sl.changed.wait(g, [&] { return sl.stop || number < sl.next + sl.ahead; });
                if (sl.stop) return;
                o.max_bytes = w.bytes + sl.room;
            }
            current = shared_member{};
            current.name = entry_name(la, e);
            current.declared = la.archive_entry_size_is_set(e) ? la.archive_entry_size(e) : -1;
            head.clear();
            w.route.push_back({inside_step::entry, start_kind::whole, 0, current.name});
            const std::uint64_t before = w.bytes;
            const member_end end = walk_member(w, lv, e, depth, current.reason);
            w.route.pop_back();
            current.bytes = w.bytes - before;
            current.cut = w.stopped;
            current.failed = end == member_end::archive_failed;
            current.read_failed = r.failed;
            current.head = head;
            const bool last = current.cut || current.failed || current.read_failed;
            run.push_back(std::move(current));
            if (last) {   // the walk ends at or before this member
                post(number);
                return;
            }
            if (i % run_length == run_length - 1) post(number);
        }
        ++i;
    }
}

// A reader's thread: what it throws ends the walk, and is thrown again where the walk began.
void read_share(const walk& parent, const std::vector<inside_step>& route, const range_reader& range, shared_level& sl,
                unsigned k, unsigned n, unsigned depth) {
    try {
        read_share_run(parent, route, range, sl, k, n, depth);
    } catch (...) {
        std::lock_guard<std::mutex> g(sl.lock);
        if (!sl.fault) sl.fault = std::current_exception();
        sl.changed.notify_all();
    }
}

bool parallel_fits(const walk& w, const level& lv, const range_reader& range, unsigned depth) {
    return !lv.stream && depth >= w.depth && threads_for(w.threads, range.size, reader_share) > 1 &&
           (w.la.archive_format(lv.a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP && w.la.archive_filter_count(lv.a) == 1;
}

// Reports one member a reader found; false when the walk ends there.
bool report_shared(walk& w, shared_member& m, unsigned depth) {
    if (m.read_failed) {
        w.read_failed = true;
        w.error(inside_error::read, nullptr, depth);
        w.stopped = true;
        return false;
    }
    if (m.ends) {
        if (m.end_result != ARCHIVE_EOF)
            w.error(m.error, m.reason.c_str(), depth);
        return false;
    }
    w.route.push_back({inside_step::entry, start_kind::whole, 0, m.name});
    const std::uint64_t room = w.opt.max_bytes - std::min(w.opt.max_bytes, w.bytes);
    bool go_on = true;
    if (w.members >= w.opt.max_members) {
        w.reach(inside_limit::members, depth);
    } else if (m.cut || m.bytes > room) {
        // The walk's bytes end inside this member: it is named from the bytes it may read.
        ++w.members;
        w.bytes += room;
        std::vector<unsigned char> prefix(m.head.begin(),
                                          m.head.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(room, m.head.size())));
        const byte_source held{&prefix, -1, memory_read_at};
        id_match answer = unknown_match();
        std::size_t kept = 0;
        confidence level = confidence::none;
        detail_result detail{};
        if (identify_source(held, w.opt.flags, w.work.data(), &answer, w.opt.extra, &kept) == id_result::ok)
            w.confirm(held, answer, kept, &level, &detail);   // memory never fails a read
        w.member(answer, level, w.analysis ? &detail : nullptr, m.declared, depth, false);
        w.reach(inside_limit::bytes, depth);
    } else {
        ++w.members;
        w.bytes += m.bytes;
        for (held_record& h : m.records) w.emit(h.view());
        if (m.failed) {
            w.route.pop_back();
            w.error(inside_error::damaged, m.reason.c_str(), depth);
            return false;
        }
    }
    w.route.pop_back();
    return go_on && !w.stopped;
}

// The members of the ZIP file in range, read by several readers; false when no thread could be
// started (the caller reads them alone).
bool walk_members_in_parallel(walk& w, const range_reader& range, unsigned depth) {
    shared_level sl;
    sl.room = w.opt.max_bytes - std::min(w.opt.max_bytes, w.bytes);
    const std::vector<inside_step> route = w.route;   // the walk's own changes as it reports
    const unsigned n = threads_for(w.threads, range.size, reader_share);
    sl.ahead = std::size_t{2} * n;
    std::vector<std::thread> readers;
    const auto finish = [&] {
        {
            std::lock_guard<std::mutex> g(sl.lock);
            sl.stop = true;
        }
        sl.changed.notify_all();
        for (std::thread& t : readers) t.join();
    };
    try {
        for (unsigned k = 0; k < n; ++k) readers.emplace_back(read_share, std::cref(w), std::cref(route), std::cref(range), std::ref(sl), k, n, depth);
    } catch (const std::system_error&) {
        finish();
        return false;
    }
    for (std::size_t number = 0;; ++number) {
        std::vector<shared_member> run;
        {
            std::unique_lock<std::mutex> g(sl.lock);
            sl.changed.wait(g, [&] { return sl.runs.count(number) > 0 || sl.fault; });
            if (sl.fault) {
                w.fault = sl.fault;
                w.stopped = true;
                break;
            }
            run = std::move(sl.runs[number]);
            sl.runs.erase(number);
        }
        bool go_on = run.size() == run_length;   // a shorter run ends the archive or the walk
        for (shared_member& m : run)
            if (!report_shared(w, m, depth)) {
                go_on = false;
                break;
            }
        if (!go_on) break;
        {
            std::lock_guard<std::mutex> g(sl.lock);
            sl.next = number + 1;
            sl.room = w.opt.max_bytes - std::min(w.opt.max_bytes, w.bytes);
        }
        sl.changed.notify_all();
    }
    finish();
    return true;
}

void walk_level(walk& w, level& lv, unsigned depth, std::string_view name, const range_reader* seekable) {
    const archive_api& la = w.la;
    std::string reason;
    if (seekable && parallel_fits(w, lv, *seekable, depth) && walk_members_in_parallel(w, *seekable, depth)) return;
    if (lv.stream) {
        w.route.push_back({inside_step::stream, start_kind::whole, 0, stream_content_name(name)});
        const member_end end = walk_member(w, lv, lv.first, depth, reason);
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
        w.route.push_back({inside_step::entry, start_kind::whole, 0, entry_name(la, e)});
        const member_end end = walk_member(w, lv, e, depth, reason);
        w.route.pop_back();
        if (end == member_end::archive_failed) {
            w.error(inside_error::damaged, reason.c_str(), depth);
            return;
        }
    }
}

// The first of starts that opens, over src (which can seek): a located range gives a record of
// its own at depth - 1, before its members.
void walk_range(walk& w, const byte_source& src, std::span<const inside_start> starts, unsigned depth,
                std::string_view name, bool check_only) {
    const std::uint64_t total = src.size < 0 ? 0 : static_cast<std::uint64_t>(src.size);
    for (const inside_start& s : starts) {
        if (s.offset > total) continue;
        const std::uint64_t size = s.size >= 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(s.size), total - s.offset)
                                               : total - s.offset;
        range_reader r(src, s.offset, size);
        level lv(w.la);
        std::string reason;
        inside_error error = inside_error::damaged;
        const opened o = open_level(w, r, lv, reason, error);
        if (r.failed) {
            w.read_failed = true;
            if (!w.stopped) w.error(inside_error::read, nullptr, depth);
            w.stopped = true;
            return;
        }
        if (o == opened::no) continue;
        // The range's own answer: its record's, when it is a range of its own, and what says
        // whether a container that failed at once was one at all.
        const bool located = s.kind != start_kind::whole;
        id_match m = unknown_match();
        confidence level = confidence::none;
        detail_result detail{};
        if (located || o == opened::unreadable) {
            sub_range sr{src, s.offset};
            const byte_source range{&sr, static_cast<std::int64_t>(size), sub_range::read_at};
            std::size_t kept = 0;
            if (identify_source(range, w.opt.flags, w.work.data(), &m, w.opt.extra, &kept) != id_result::ok ||
                !w.confirm(range, m, kept, &level, &detail)) {
                w.read_failed = true;
                if (!w.stopped) w.error(inside_error::read, nullptr, depth);
                w.stopped = true;
                return;
            }
        }
        if (o == opened::unreadable && !known_format(m)) continue;
        if (check_only) {
            w.reach(inside_limit::depth, depth);
            return;
        }
        if (located) {
            w.route.push_back({inside_step::range, s.kind, s.offset, {}});
            w.member(m, level, w.analysis ? &detail : nullptr, static_cast<std::int64_t>(size), depth - 1, false);
        }
        if (o == opened::unreadable) w.error(error, reason.c_str(), depth);
        else walk_level(w, lv, depth, name, &r);
        if (r.failed && !w.read_failed) {
            w.read_failed = true;
            w.error(inside_error::read, nullptr, depth);
            w.stopped = true;
        }
        if (located) w.route.pop_back();
        return;
    }
}

}  // namespace

bool inside_available() { return archive_library() != nullptr; }

inside_result walk_inside(const byte_source& src, std::string_view name, std::span<const inside_start> starts,
                          const inside_options& options, inside_sink sink, void* ctx) {
    const archive_api* la = archive_library();
    if (!la) return inside_result::unavailable;
    const unsigned depth = std::clamp(options.depth, 1u, inside_depth_cap);
    const unsigned max_depth = options.max_depth ? std::clamp(options.max_depth, 1u, inside_depth_cap) : depth;
    walk w(*la, options, sink, ctx, depth, max_depth);
    walk_range(w, src, starts, 1, name, false);
    if (w.fault) std::rethrow_exception(w.fault);
    if (w.read_failed) return inside_result::read_error;
    return w.sink_stopped ? inside_result::stopped : inside_result::ok;
}

// What libarchive reads from: a range of a byte source, which it may seek in, or a member's
// bytes as they come out of its archive, kept as a head and a tail on the way (a member read
// once), with the byte sources identification reads them through.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/inside_walk.h"

namespace walker {

constexpr std::size_t range_block = 65536;   // bytes handed to libarchive per read of a range
// Zeros for the holes of a sparse member, handed out in pieces of this size.
constexpr unsigned char zero_block[16384] = {};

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
// A member's head and tail buffers, kept from one member to the next, as the window is:
// growing a head to 200 KiB by copies, and the tail's 64 KiB, cost a small member's walk more
// than reading it. A head held whole past the window's size is freed rather than kept.
using head_spares = spare_pool<std::vector<unsigned char>, 16>;
using tail_spares = spare_pool<std::unique_ptr<unsigned char[]>, 16>;

// `cap` bytes are kept (for identification, and for a nested reader that starts over), and
// of the bytes past them the last member_tail; every byte is counted against the walk's limit.
struct member_data {
    walk& w;
    archive* ar;                            // the member's container: libarchive's,
    container_reader* own;                        // or one of ours
    std::int64_t declared;                  // the size the archive gives, -1 when it gives none
    std::size_t cap = sfx_window;
    std::vector<unsigned char> kept;
    // Bytes [total - tail_len, total), each at its position modulo member_tail: the thread's
    // spare, or made when the first byte past the head comes, as most members never have one.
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
    void* out_member = nullptr;             // with the walk's output: where its bytes are written

    member_data(walk& wk, const level& lv, std::int64_t size)
        : w(wk), ar(lv.a), own(lv.own.get()), declared(size), kept(head_spares::shared().take()),
          tail(tail_spares::shared().take()) {
        kept.clear();
    }

    member_data(const member_data&) = delete;
    member_data& operator=(const member_data&) = delete;
    ~member_data() {
        w.spilled -= spilled;
        if (kept.capacity() && kept.capacity() <= sfx_window) head_spares::shared().give(kept);
        if (tail) tail_spares::shared().give(tail);
    }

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
        if (out_member) w.opt.output->write(out_member, p, n);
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
                if (own ? !next_own_block() : !next_archive_block()) return end();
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

    // The next block of libarchive's member, or of ours, into block; false at its end or on a
    // failure, with failure and reason set.
    bool next_archive_block() {
        const void* p = nullptr;
        size_t n = 0;
        la_int64_t at = 0;
        const int r = w.la.archive_read_data_block(ar, &p, &n, &at);
        if (r == ARCHIVE_EOF) return false;
        if (r < ARCHIVE_WARN) {
            failure = r == ARCHIVE_FAILED ? ARCHIVE_FAILED : ARCHIVE_FATAL;
            if (const char* s = w.la.archive_error_string(ar)) reason = s;
            return false;
        }
        block = static_cast<const unsigned char*>(p);
        block_len = n;
        block_at = at < 0 ? total : static_cast<std::uint64_t>(at);
        return true;
    }

    bool next_own_block() {
        const unsigned char* p = nullptr;
        std::size_t n = 0;
        const step s = own->read(&p, &n);
        if (s == step::end) return false;
        if (s != step::ok) {
            failure = s == step::failed ? ARCHIVE_FAILED : ARCHIVE_FATAL;
            reason = own->reason();
            return false;
        }
        block = p;
        block_len = n;
        block_at = total;
        return true;
    }

    // A container the walk opens: its members are written, not its own bytes.
    void opened() {
        if (out_member) w.opt.output->opened(out_member);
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

inline long long memory_read_at(void* ctx, std::uint64_t off, void* buf, std::size_t n) {
    const auto& d = *static_cast<const std::vector<unsigned char>*>(ctx);
    if (off >= d.size()) return 0;
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, d.size() - off));
    std::memcpy(buf, d.data() + off, k);
    return static_cast<long long>(k);
}

}  // namespace walker

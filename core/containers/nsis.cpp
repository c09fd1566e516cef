// NSIS installers (makensis): the files the header installs, each member's data its file's bytes.
// The data starts at the first header, which the installer's own loader finds behind the stub;
// a solid installer compresses the header and every file as one stream, each item after its
// 4-byte length, and is read front to back once; a non-solid one has a block for the header and
// one for each file, a 4-byte length first whose top bit says whether the block is compressed.
// Methods: raw deflate through zlib, LZMA (its 5 properties bytes, then the raw stream, after
// a byte for the x86 branch filter in some) through liblzma, and NSIS's own bzip2.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/containers/formats.h"
#include "core/containers/nsis_bzip2.h"
#include "core/containers/nsis_header.h"
#include "core/libraries.h"
#include "core/spares.h"
#include "engine/formats/nsis.h"

namespace {

// What a decompressor hands over at once, and what is read from the data at once.
constexpr std::size_t piece_size = 64 * 1024;
constexpr std::uint32_t compressed_bit = 0x80000000u;
// Flags of the first header: no CRC after the data, unless forced.
constexpr std::uint32_t flag_no_crc = 4, flag_force_crc = 8;
// Headers of real installers stay within a few MiB (every string of every language); a length
// past this is a damaged one, not a header to hold.
constexpr std::uint32_t max_header = 64u << 20;
// The uninstaller's patch to the stub is its icon and a few fields.
constexpr std::uint32_t max_patch = 4u << 20;
// 7-Zip takes the bytes before the first header for the stub when they are fewer than this.
constexpr std::uint64_t max_stub = 1u << 20;
// makensis stores a file's data once for every File command that installs the same bytes, so
// entries share blocks: a solid stream passes once, so the data of such a block is kept for the
// entries after the first while it is at most this large (most are small: a licence, an icon,
// a DLL installed twice); a larger one is decompressed again from the start of the stream, a
// few times at most: past that, a small installer of many entries on one large block would
// cost hours of decompressing, and such an entry fails.
constexpr std::size_t max_kept = 4u << 20;
constexpr unsigned max_restarts = 8;
// The dictionaries NSIS's LZMA streams ask for (as the loader allocates them).
constexpr std::uint32_t max_dictionary = 1u << 30;

// refused: the data is there, but reading it again would cost too much.
enum class made { ok, end, damaged, read_error, refused };

// Bytes [at, end) of the data, read in order.
class range_input {
public:
    range_input(const byte_source& src, std::uint64_t at, std::uint64_t end) : src_(src), at_(at), end_(end) {}

    // Up to n bytes into buf: how many, 0 at the end, -1 when the data fails a read.
    long long read(unsigned char* buf, std::size_t n) {
        const std::uint64_t left = end_ - at_;
        if (n > left) n = static_cast<std::size_t>(left);
        if (n == 0) return 0;
        const long long got = src_.read_at(src_.ctx, at_, buf, n);
        if (got <= 0) return got < 0 ? -1 : 0;
        at_ += static_cast<std::uint64_t>(got);
        return got;
    }

private:
    byte_source src_;
    std::uint64_t at_, end_;
};

class decoder {
public:
    virtual ~decoder() = default;
    // Up to n bytes of output into out, *got of them (at least one when ok).
    virtual made read(unsigned char* out, std::size_t n, std::size_t* got) = 0;
};

class copy_decoder final : public decoder {
public:
    explicit copy_decoder(range_input in) : in_(in) {}
    made read(unsigned char* out, std::size_t n, std::size_t* got) override {
        const long long r = in_.read(out, n);
        *got = r > 0 ? static_cast<std::size_t>(r) : 0;
        return r < 0 ? made::read_error : r == 0 ? made::end : made::ok;
    }

private:
    range_input in_;
};

// The input side the library decoders share: a buffer refilled from the range.
struct fed_input {
    explicit fed_input(range_input i) : in(i) {}

    range_input in;
    unsigned char buf[piece_size];
    bool ended = false;

    // Refills when the library has used everything; false on a read error.
    bool refill(const unsigned char** next, std::size_t* avail) {
        if (*avail > 0 || ended) return true;
        const long long got = in.read(buf, sizeof buf);
        if (got < 0) return false;
        ended = got == 0;
        *next = buf;
        *avail = static_cast<std::size_t>(got);
        return true;
    }
};

class zlib_decoder final : public decoder {
public:
    zlib_decoder(const zlib_api& z, range_input in) : z_(z), in_(in) {}
    ~zlib_decoder() override {
        if (ready_) z_.inflateEnd(&s_);
    }

    bool start() {
        ready_ = z_.inflateInit2_(&s_, -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof s_)) == Z_OK;
        return ready_;
    }

    made read(unsigned char* out, std::size_t n, std::size_t* got) override {
        *got = 0;
        if (ended_) return made::end;
        s_.next_out = out;
        s_.avail_out = static_cast<uInt>(n);
        while (s_.avail_out == n) {
            const unsigned char* next = s_.next_in;
            std::size_t avail = s_.avail_in;
            if (!in_.refill(&next, &avail)) return made::read_error;
            s_.next_in = const_cast<unsigned char*>(next);
            s_.avail_in = static_cast<uInt>(avail);
            const int r = z_.inflate(&s_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (r != Z_OK && !(r == Z_BUF_ERROR && s_.avail_in == 0 && !in_.ended)) return made::damaged;
            if (s_.avail_in == 0 && in_.ended && s_.avail_out == n) return made::damaged;   // cut short
        }
        *got = n - s_.avail_out;
        return *got > 0 ? made::ok : made::end;
    }

private:
    const zlib_api& z_;
    fed_input in_;
    z_stream s_{};
    bool ready_ = false, ended_ = false;
};

// liblzma's decoder kept from one stream to the next: made afresh for every block of a
// non-solid installer, its dictionary (as large as the installer names) was mapped in and out
// each time; liblzma makes a stream it is given again over the memory it holds. It is taken
// for a dictionary of its size only: those of another size are let go first, as holding both
// can leave a 32-bit program's address space without room for the new one.
struct spare_lzma {
    const lzma_api* x = nullptr;
    lzma_stream s = LZMA_STREAM_INIT;
    std::uint32_t dictionary = 0;

    spare_lzma() = default;
    spare_lzma(const lzma_api* api, const lzma_stream& stream, std::uint32_t size) : x(api), s(stream), dictionary(size) {}
    spare_lzma(spare_lzma&& o) noexcept : x(std::exchange(o.x, nullptr)), s(o.s), dictionary(o.dictionary) {}
    spare_lzma& operator=(spare_lzma&& o) noexcept {
        if (this != &o) {
            drop();
            x = std::exchange(o.x, nullptr);
            s = o.s;
            dictionary = o.dictionary;
        }
        return *this;
    }
    ~spare_lzma() { drop(); }
    void drop() {
        if (x) x->lzma_end(&s);
        x = nullptr;
    }
};
using lzma_spares = spare_pool<spare_lzma, 8>;

class lzma_decoder final : public decoder {
public:
    lzma_decoder(const lzma_api& x, range_input in) : x_(x), in_(in) {}
    ~lzma_decoder() override {
        if (!owns_) return;
        spare_lzma spare(&x_, s_, dictionary_);
        lzma_spares::shared().give(spare);
    }

    // filtered: a byte before the properties says whether the x86 branch filter ran.
    made start(bool filtered) {
        unsigned char head[6];
        const std::size_t n = filtered ? 6 : 5;
        for (std::size_t have = 0; have < n;) {
            const long long got = in_.in.read(head + have, n - have);
            if (got < 0) return made::read_error;
            if (got == 0) return made::damaged;
            have += static_cast<std::size_t>(got);
        }
        if (filtered && head[0] > 1) return made::damaged;
        lzma_filter filters[3] = {};
        lzma_filter& lz = filters[filtered && head[0] ? 1 : 0];
        lz.id = LZMA_FILTER_LZMA1;
        if (le32(head + (filtered ? 2 : 1)) > max_dictionary ||
            x_.lzma_properties_decode(&lz, nullptr, head + (filtered ? 1 : 0), 5) != LZMA_OK)
            return made::damaged;
        if (&lz != filters) filters[0].id = LZMA_FILTER_X86;
        (&lz)[1].id = LZMA_VLI_UNKNOWN;
        dictionary_ = le32(head + (filtered ? 2 : 1));
        spare_lzma spare = lzma_spares::shared().take(
            [&](const spare_lzma& o) { return o.x == &x_ && o.dictionary == dictionary_; });
        if (spare.x) {
            s_ = spare.s;
            spare.x = nullptr;
            owns_ = true;
        }
        ready_ = x_.lzma_raw_decoder(&s_, filters) == LZMA_OK;
        owns_ = owns_ || ready_;
        std::free(lz.options);
        return ready_ ? made::ok : made::damaged;
    }

    made read(unsigned char* out, std::size_t n, std::size_t* got) override {
        *got = 0;
        if (ended_) return made::end;
        s_.next_out = out;
        s_.avail_out = n;
        while (s_.avail_out == n) {
            if (!in_.refill(&s_.next_in, &s_.avail_in)) return made::read_error;
            const lzma_ret r = x_.lzma_code(&s_, LZMA_RUN);
            if (r == LZMA_STREAM_END) {
                ended_ = true;
                break;
            }
            if (r != LZMA_OK) return made::damaged;
            if (s_.avail_in == 0 && in_.ended && s_.avail_out == n) return made::damaged;   // no end marker
        }
        *got = n - s_.avail_out;
        return *got > 0 ? made::ok : made::end;
    }

private:
    const lzma_api& x_;
    fed_input in_;
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool ready_ = false, ended_ = false;
    bool owns_ = false;   // s_ holds liblzma's memory, to end or to hand on
    std::uint32_t dictionary_ = 0;
};

class bzip2_decoder final : public decoder {
public:
    explicit bzip2_decoder(range_input in) : in_(in), b_({&in_, pull}) {}

    made read(unsigned char* out, std::size_t n, std::size_t* got) override {
        switch (b_.read(out, n, got)) {
        case nsis_bzip2::result::ok: return made::ok;
        case nsis_bzip2::result::end: return made::end;
        case nsis_bzip2::result::damaged: return made::damaged;
        case nsis_bzip2::result::read_error: return made::read_error;
        }
        return made::damaged;
    }

private:
    static long long pull(void* ctx, unsigned char* buf, std::size_t n) { return static_cast<range_input*>(ctx)->read(buf, n); }

    range_input in_;
    nsis_bzip2 b_;
};

// A decompressed stream as the reader takes it: in pieces, in exact amounts, or passed over.
class unpacked {
public:
    explicit unpacked(std::unique_ptr<decoder> d) : d_(std::move(d)) {}

    std::uint64_t position() const { return position_; }

    // The next bytes, at most max of them, in place until the next call.
    made piece(std::size_t max, const unsigned char** p, std::size_t* n) {
        if (at_ == have_) {
            at_ = have_ = 0;
            if (const made r = d_->read(buf_.data(), buf_.size(), &have_); r != made::ok) return r;
        }
        *n = std::min(max, have_ - at_);
        *p = buf_.data() + at_;
        at_ += *n;
        position_ += *n;
        return made::ok;
    }

    // Exactly n bytes into out: an end before them is damage.
    made exact(unsigned char* out, std::size_t n) {
        while (n > 0) {
            const unsigned char* p = nullptr;
            std::size_t got = 0;
            if (const made r = piece(n, &p, &got); r != made::ok) return r == made::end ? made::damaged : r;
            std::memcpy(out, p, got);
            out += got;
            n -= got;
        }
        return made::ok;
    }

    made skip(std::uint64_t n) {
        while (n > 0) {
            const unsigned char* p = nullptr;
            std::size_t got = 0;
            const std::size_t want = n < piece_size ? static_cast<std::size_t>(n) : piece_size;
            if (const made r = piece(want, &p, &got); r != made::ok) return r == made::end ? made::damaged : r;
            n -= got;
        }
        return made::ok;
    }

private:
    std::unique_ptr<decoder> d_;
    std::vector<unsigned char> buf_ = std::vector<unsigned char>(piece_size);
    std::size_t at_ = 0, have_ = 0;
    std::uint64_t position_ = 0;
};

// One change the uninstaller makes to the stub: bytes at an offset.
struct patch {
    std::uint64_t at;
    const unsigned char* bytes;
    std::size_t length;
};

// The patch block: (length, offset, bytes) records until a zero length, each inside the stub.
bool parse_patches(const std::vector<unsigned char>& b, std::uint64_t stub, std::vector<patch>* out) {
    std::size_t at = 0;
    for (;;) {
        if (b.size() - at < 4) return false;
        const std::uint32_t len = le32(b.data() + at);
        if (len == 0) return b.size() - at == 4;
        if (b.size() - at < 8) return false;
        const std::uint32_t off = le32(b.data() + at + 4);
        at += 8;
        if (b.size() - at < len || off > stub || len > stub - off) return false;
        out->push_back({off, b.data() + at, len});
        at += len;
    }
}

class nsis_container final : public container_reader {
public:
    nsis_container(const byte_source& src, std::uint64_t first, bool stub, const unsigned char* head)
        : src_(src), first_(first), stub_(stub), flags_(le32(head)), header_len_(le32(head + 20)),
          all_(le32(head + 24)), layout_(nsis_layout_of(head)) {}

    open_result open(std::string* reason);
    step next(member_entry& e) override;
    step read(const unsigned char** data, std::size_t* n) override;
    bool skips_cheaply() const override { return !layout_.solid; }

private:
    enum class source { none, stub, solid, block, kept };

    std::unique_ptr<decoder> stream(std::uint64_t at, std::uint64_t end, made* r);
    made block_at(std::uint64_t at, std::unique_ptr<unpacked>* out, std::int64_t* size, std::uint64_t* next);
    made solid_from_start();
    made solid_item(std::uint64_t at, std::uint32_t* len);
    made whole(unpacked& u, std::size_t n, std::size_t cap, std::vector<unsigned char>* out);
    made open_member(const nsis_item& item, std::int64_t* size);
    void finish_member();
    // The data read through the reader's own reads, which note a failure of the source.
    static long long tracked_read(void* ctx, std::uint64_t off, void* buf, std::size_t n) {
        auto* c = static_cast<nsis_container*>(ctx);
        return c->read_at(c->src_, off, buf, n);
    }

    byte_source src_;
    byte_source tracked_{this, src_.size, tracked_read};
    std::uint64_t first_;     // where the first header is; the stub is the bytes before it
    bool stub_;
    std::uint32_t flags_, header_len_, all_;
    nsis_layout layout_;
    std::uint64_t data_end_ = 0;    // where the compressed data ends, before the CRC
    std::uint64_t blocks_at_ = 0;   // non-solid: where the files' blocks start
    std::vector<nsis_item> items_;
    std::size_t index_ = 0;

    std::unique_ptr<unpacked> solid_;
    bool solid_broken_ = false;
    unsigned restarts_ = 0;
    // The shared block kept for the next entries: its offset in the stream, its bytes.
    std::uint64_t kept_at_ = 0;
    bool kept_whole_ = false, keeping_ = false;
    std::vector<unsigned char> kept_;

    // The current member: the stub first for an uninstaller, then its data.
    bool failed_ = false;
    std::string failure_;
    std::vector<unsigned char> patch_block_;
    std::vector<patch> patches_;
    std::uint64_t stub_at_ = 0;
    source from_ = source::none;
    std::uint64_t left_ = 0;   // solid: the data's bytes not yet read
    std::unique_ptr<unpacked> block_;
    std::vector<unsigned char> piece_;
};

std::unique_ptr<decoder> nsis_container::stream(std::uint64_t at, std::uint64_t end, made* r) {
    const range_input in(tracked_, at, end);
    *r = made::ok;
    switch (layout_.method) {
    case nsis_method::none: return std::make_unique<copy_decoder>(in);
    case nsis_method::bzip2: return std::make_unique<bzip2_decoder>(in);
    case nsis_method::zlib: {
        const zlib_api* z = zlib_library();
        if (!z) break;
        auto d = std::make_unique<zlib_decoder>(*z, in);
        if (d->start()) return d;
        break;
    }
    case nsis_method::lzma: {
        const lzma_api* x = lzma_library();
        if (!x) break;
        auto d = std::make_unique<lzma_decoder>(*x, in);
        *r = d->start(layout_.filtered);
        if (*r == made::ok) return d;
        return nullptr;
    }
    }
    *r = made::damaged;
    return nullptr;
}

// A non-solid block at `at`: its data, its size when stored, and where the next block starts.
made nsis_container::block_at(std::uint64_t at, std::unique_ptr<unpacked>* out, std::int64_t* size, std::uint64_t* next) {
    unsigned char word[4];
    if (at > data_end_ || data_end_ - at < 4) return made::damaged;
    const long long got = read_at(src_, at, word, sizeof word);
    if (got < 0) return made::read_error;
    if (got != 4) return made::damaged;
    const std::uint32_t len = le32(word) & ~compressed_bit;
    if (data_end_ - at - 4 < len) return made::damaged;
    *next = at + 4 + len;
    if (!(le32(word) & compressed_bit)) {
        *size = len;
        *out = std::make_unique<unpacked>(std::make_unique<copy_decoder>(range_input(tracked_, at + 4, *next)));
        return made::ok;
    }
    *size = -1;
    made r = made::ok;
    std::unique_ptr<decoder> d = stream(at + 4, *next, &r);
    if (!d) return r;
    *out = std::make_unique<unpacked>(std::move(d));
    return made::ok;
}

// All of a stream's n bytes, at most cap of them, into out.
made nsis_container::whole(unpacked& u, std::size_t n, std::size_t cap, std::vector<unsigned char>* out) {
    if (n > cap) return made::damaged;
    out->resize(n);
    return u.exact(out->data(), n);
}

made nsis_container::solid_from_start() {
    made r = made::ok;
    std::unique_ptr<decoder> d = stream(first_ + nsis_first_header_size, data_end_, &r);
    if (!d) return r;
    solid_ = std::make_unique<unpacked>(std::move(d));
    return made::ok;
}

// Moves the solid stream to the item at `at` and reads its length.
made nsis_container::solid_item(std::uint64_t at, std::uint32_t* len) {
    if (at < solid_->position()) {
        if (++restarts_ > max_restarts) return made::refused;
        if (const made r = solid_from_start(); r != made::ok) return r;
    }
    if (const made r = solid_->skip(at - solid_->position()); r != made::ok) return r;
    unsigned char word[4];
    if (const made r = solid_->exact(word, sizeof word); r != made::ok) return r;
    *len = le32(word);
    return made::ok;
}

open_result nsis_container::open(std::string* reason) {
    const bool crc = (flags_ & flag_force_crc) || !(flags_ & flag_no_crc);
    if (all_ < nsis_first_header_size + (crc ? 4 : 0) || header_len_ > max_header) {
        *reason = "first header damaged";
        return open_result::damaged;
    }
    data_end_ = first_ + all_ - (crc ? 4 : 0);
    std::vector<unsigned char> header;
    made r = made::ok;
    if (layout_.solid) {
        std::uint32_t len = 0;
        r = solid_from_start();
        if (r == made::ok) r = solid_item(0, &len);
        if (r == made::ok && len != header_len_) r = made::damaged;
        if (r == made::ok) r = whole(*solid_, header_len_, max_header, &header);
    } else {
        std::unique_ptr<unpacked> block;
        std::int64_t size = 0;
        r = block_at(first_ + nsis_first_header_size, &block, &size, &blocks_at_);
        if (r == made::ok && size >= 0 && size != header_len_) r = made::damaged;
        if (r == made::ok) r = whole(*block, header_len_, max_header, &header);
    }
    if (r == made::read_error || read_failed()) return open_result::read_error;
    if (r != made::ok) {
        *reason = "header cannot be decompressed";
        return open_result::damaged;
    }
    const char* why = nullptr;
    if (!nsis_items(header.data(), header.size(), stub_, &items_, &why)) {
        *reason = why;
        return open_result::damaged;
    }
    return open_result::ok;
}

// The rest of a solid member is passed over, and kept when the next entry shares its block.
void nsis_container::finish_member() {
    if (from_ == source::stub) from_ = layout_.solid ? source::solid : source::block;
    if (from_ != source::solid || failed_) return;
    while (left_ > 0) {
        const unsigned char* p = nullptr;
        std::size_t n = 0;
        if (keeping_) {
            const made r = solid_->piece(left_ < piece_size ? static_cast<std::size_t>(left_) : piece_size, &p, &n);
            if (r != made::ok) {
                solid_broken_ = true;
                return;
            }
            kept_.insert(kept_.end(), p, p + n);
            left_ -= n;
            if (kept_.size() > max_kept) {
                keeping_ = false;
                kept_.clear();
            }
            continue;
        }
        if (solid_->skip(left_) != made::ok) solid_broken_ = true;
        left_ = 0;
    }
    if (keeping_) kept_whole_ = true;
}

made nsis_container::open_member(const nsis_item& item, std::int64_t* size) {
    const std::uint64_t stub = stub_ ? first_ : 0;
    const bool patched = item.uninstaller && item.patch_size != 0;
    if (!layout_.solid) {
        std::uint64_t next = 0;
        if (blocks_at_ > data_end_ || item.position > data_end_ - blocks_at_) return made::damaged;
        from_ = source::block;
        if (const made r = block_at(blocks_at_ + item.position, &block_, size, &next); r != made::ok || !patched) return r;
        if (const made r = whole(*block_, item.patch_size, max_patch, &patch_block_); r != made::ok) return r;
        const made r = block_at(next, &block_, size, &next);
        if (*size >= 0) *size += static_cast<std::int64_t>(stub);
        return r;
    }
    const std::uint64_t at = 4 + static_cast<std::uint64_t>(header_len_) + item.position;
    if (!patched && kept_whole_ && kept_at_ == at) {
        *size = static_cast<std::int64_t>(kept_.size());
        from_ = source::kept;
        return made::ok;
    }
    std::uint32_t len = 0;
    if (const made r = solid_item(at, &len); r != made::ok) return r;
    if (patched) {
        if (const made r = whole(*solid_, len, max_patch, &patch_block_); r != made::ok) return r;
        unsigned char word[4];
        if (const made r = solid_->exact(word, sizeof word); r != made::ok) return r;
        len = le32(word);
    }
    left_ = len;
    *size = static_cast<std::int64_t>(stub) * patched + len;
    from_ = source::solid;
    // The next entry shares this block: its bytes are kept as they pass.
    keeping_ = !patched && index_ < items_.size() && items_[index_].position == item.position && !items_[index_].uninstaller;
    kept_whole_ = false;
    kept_.clear();
    kept_at_ = at;
    return made::ok;
}

step nsis_container::next(member_entry& e) {
    finish_member();
    if (index_ >= items_.size()) return step::end;
    if (solid_broken_) return fail(step::fatal, "compressed data damaged");
    const nsis_item& item = items_[index_++];
    failed_ = false;
    patch_block_.clear();
    patches_.clear();
    stub_at_ = 0;
    left_ = 0;
    block_.reset();
    from_ = source::none;
    const std::uint64_t stub = stub_ ? first_ : 0;
    e = member_entry{item.name, -1, false};
    const made r = open_member(item, &e.size);
    if (r == made::read_error || read_failed()) return fail(step::fatal, "cannot read the data");
    if (r == made::ok && !patch_block_.empty() && stub > 0 && !parse_patches(patch_block_, stub, &patches_)) {
        failed_ = true;
        failure_ = "uninstaller's patch damaged";
    } else if (r == made::refused) {
        failed_ = true;
        failure_ = "its data, shared with an earlier file, too large to decompress again";
    } else if (r != made::ok) {
        failed_ = true;
        failure_ = "cannot be decompressed";
        if (layout_.solid) solid_broken_ = true;
    }
    if (item.uninstaller && item.patch_size != 0 && stub > 0 && !failed_) from_ = source::stub;
    if (failed_) e.size = -1;
    return step::ok;
}

step nsis_container::read(const unsigned char** data, std::size_t* n) {
    if (failed_) return fail(step::failed, failure_.c_str());
    switch (from_) {
    case source::none: return step::end;
    case source::stub: {
        const std::uint64_t left = first_ - stub_at_;
        if (left == 0) {
            from_ = layout_.solid ? source::solid : source::block;
            return read(data, n);
        }
        piece_.resize(left < piece_size ? static_cast<std::size_t>(left) : piece_size);
        if (!read_exact(src_, stub_at_, piece_.data(), piece_.size())) return fail(step::fatal, "cannot read the data");
        for (const patch& p : patches_) {
            const std::uint64_t from = std::max(p.at, stub_at_), to = std::min(p.at + p.length, stub_at_ + piece_.size());
            if (from < to) std::memcpy(piece_.data() + (from - stub_at_), p.bytes + (from - p.at), to - from);
        }
        stub_at_ += piece_.size();
        *data = piece_.data();
        *n = piece_.size();
        return step::ok;
    }
    case source::kept:
        from_ = source::none;
        if (kept_.empty()) return step::end;
        *data = kept_.data();
        *n = kept_.size();
        return step::ok;
    case source::solid: {
        if (left_ == 0) return step::end;
        const made r = solid_->piece(left_ < piece_size ? static_cast<std::size_t>(left_) : piece_size, data, n);
        if (r == made::read_error || read_failed()) return fail(step::fatal, "cannot read the data");
        if (r != made::ok) {
            failed_ = true;
            solid_broken_ = true;
            failure_ = "compressed data damaged";
            return fail(step::failed, failure_.c_str());
        }
        left_ -= *n;
        if (keeping_) {
            kept_.insert(kept_.end(), *data, *data + *n);
            if (kept_.size() > max_kept) {
                keeping_ = false;
                kept_.clear();
            }
            if (left_ == 0 && keeping_) kept_whole_ = true;
        }
        return step::ok;
    }
    case source::block: {
        const made r = block_->piece(piece_size, data, n);
        if (r == made::ok) return step::ok;
        if (r == made::end) return step::end;
        if (r == made::read_error || read_failed()) return fail(step::fatal, "cannot read the data");
        failed_ = true;
        failure_ = "compressed data damaged";
        return fail(step::failed, failure_.c_str());
    }
    }
    return step::end;
}

// The first header at the start of the range (NSIS data cut out of its installer), or where the
// installer's loader finds it behind a PE stub.
open_result open_nsis(const byte_source& src, const container_place&, std::unique_ptr<container_reader>* out,
                      std::string* reason) {
    unsigned char head[nsis_layout_bytes];
    const long long got = src.read_at(src.ctx, 0, head, sizeof head);
    if (got < 0) return open_result::read_error;
    if (got != static_cast<long long>(sizeof head)) return open_result::none;
    std::vector<unsigned char> scratch(reader_scratch);
    format_reader r(src, {4096, 1u << 20}, scratch.data());
    std::uint64_t first = 0;
    bool stub = false;
    if (nsis_is_first_header(head)) {
        if (nsis_confidence(r, 6) < confidence::medium) return r.failed() ? open_result::read_error : open_result::none;
    } else {
        pe_image pe;
        if (head[0] != 'M' || head[1] != 'Z' || !read_pe(r, &pe) || !nsis_locate(r, pe, head, sizeof head, &first))
            return r.failed() ? open_result::read_error : open_result::none;
        stub = first < max_stub;
    }
    auto c = std::make_unique<nsis_container>(src, first, stub, head);
    const open_result o = c->open(reason);
    if (o == open_result::ok) *out = std::move(c);
    return o;
}

}  // namespace

const container_format nsis_format{
    "nsis", [](const unsigned char* head, std::size_t n) { return n >= nsis_first_header_size && nsis_is_first_header(head); },
    open_nsis};

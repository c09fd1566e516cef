// Inno Setup installers of data versions 5.5 to 6.4: the setup data the loader's offset table
// points at (engine/formats/inno reads its records), its two blocks of 4096-byte chunks each
// checked by a CRC, and the files' chunks after "zlb\x1a", stored or compressed with zlib,
// bzip2, LZMA or LZMA2. A solid installer keeps many files in one chunk, which is decompressed
// front to back once: the members come in the order of their bytes. A program's CALL and JMP
// addresses are turned back as the installer turns them, and each file is checked against its
// SHA-1 (SHA-256 from 6.4) after its last byte. Encrypted chunks (ARC4, or XChaCha20 from 6.4)
// are never read.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/containers/formats.h"
#include "core/libraries.h"
#include "engine/analyzers/magic.h"
#include "engine/formats/inno.h"
#include "engine/formats/sha.h"

namespace {

using sigdb::sig;

constexpr sig_entry chunk_magic = magic::row(sig<"\x7A\x6C\x62\x1A">);

enum class flow { ok, end, damaged, read_error };

// Compressed bytes, front to back.
class packed {
public:
    virtual ~packed() = default;
    // The next of them: their first byte and count, 0 at their end.
    virtual flow next(const unsigned char** p, std::size_t* n) = 0;
};

// A decompressor of one of Inno Setup's methods over packed bytes.
class decoder {
public:
    decoder() = default;
    decoder(const decoder&) = delete;
    decoder& operator=(const decoder&) = delete;
    ~decoder() { stop(); }

    // Starts decoding in as m, of which at most `most` bytes will be read; damaged (why in *why)
    // when its library is missing or its properties are none a compiler writes.
    flow start(inno_method m, packed* in, std::uint64_t most, const char** why);
    // Up to n bytes into out, how many in *got; end when no more can come.
    flow read(unsigned char* out, std::size_t n, std::size_t* got);
    void stop();

private:
    flow fill();
    flow start_lzma(bool lzma2, std::uint64_t most, const char** why);

    inno_method method_ = inno_method::stored;
    packed* in_ = nullptr;
    const unsigned char* at_ = nullptr;   // the compressed bytes not yet taken
    std::size_t left_ = 0;
    bool in_ended_ = false;
    bool ended_ = false;                  // the compressed data said that it ends
    bool live_ = false;                   // a library's stream to end
    const zlib_api* zl_ = nullptr;
    const bzip2_api* bz_ = nullptr;
    const lzma_api* lz_ = nullptr;
    z_stream z_{};
    bz_stream b_{};
    lzma_stream l_ = LZMA_STREAM_INIT;
    void* lzma_options_ = nullptr;
};

// The dictionary Inno Setup's compiler takes at most (1 GiB): a larger one is damage.
constexpr std::uint32_t max_dictionary = 1u << 30;

flow decoder::fill() {
    if (left_ > 0 || in_ended_) return flow::ok;
    const flow f = in_->next(&at_, &left_);
    if (f != flow::ok) return f;
    in_ended_ = left_ == 0;
    return flow::ok;
}

flow decoder::start_lzma(bool lzma2, std::uint64_t most, const char** why) {
    lz_ = lzma_library();
    if (!lz_) {
        *why = "liblzma cannot be loaded";
        return flow::damaged;
    }
    // LZMA's properties (the literal and position bits, the dictionary's size) come first, five
    // bytes; LZMA2's one byte, the dictionary's size.
    unsigned char props[5];
    const std::size_t need = lzma2 ? 1 : 5;
    for (std::size_t have = 0; have < need;) {
        const flow f = fill();
        if (f != flow::ok) return f;
        if (left_ == 0) return flow::damaged;
        const std::size_t take = std::min(need - have, left_);
        std::memcpy(props + have, at_, take);
        have += take, at_ += take, left_ -= take;
    }
    lzma_filter filters[2] = {{lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    *why = "LZMA properties damaged";
    if (lz_->lzma_properties_decode(&filters[0], nullptr, props, need) != LZMA_OK) return flow::damaged;
    lzma_options_ = filters[0].options;
    // No match reaches back past the data's start: a dictionary the size of what is read is
    // as good as the compressor's, and a small chunk takes little memory.
    auto& options = *static_cast<lzma_options_lzma*>(lzma_options_);
    if (options.dict_size > max_dictionary) return flow::damaged;
    options.dict_size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(most, LZMA_DICT_SIZE_MIN, options.dict_size));
    if (lz_->lzma_raw_decoder(&l_, filters) != LZMA_OK) return flow::damaged;
    live_ = true;
    return flow::ok;
}

flow decoder::start(inno_method m, packed* in, std::uint64_t most, const char** why) {
    stop();
    method_ = m;
    in_ = in;
    at_ = nullptr;
    left_ = 0;
    in_ended_ = ended_ = false;
    switch (m) {
    case inno_method::stored: return flow::ok;
    case inno_method::zlib:
        zl_ = zlib_library();
        *why = "zlib cannot be loaded";
        if (!zl_) return flow::damaged;
        z_ = {};
        if (zl_->inflateInit2_(&z_, 15, ZLIB_VERSION, static_cast<int>(sizeof z_)) != Z_OK) return flow::damaged;
        live_ = true;
        return flow::ok;
    case inno_method::bzip2:
        bz_ = bzip2_library();
        *why = "libbz2 cannot be loaded";
        if (!bz_) return flow::damaged;
        b_ = {};
        if (bz_->BZ2_bzDecompressInit(&b_, 0, 0) != BZ_OK) return flow::damaged;
        live_ = true;
        return flow::ok;
    case inno_method::lzma1: return start_lzma(false, most, why);
    case inno_method::lzma2: return start_lzma(true, most, why);
    }
    return flow::damaged;
}

void decoder::stop() {
    if (live_) {
        if (method_ == inno_method::zlib) zl_->inflateEnd(&z_);
        else if (method_ == inno_method::bzip2) bz_->BZ2_bzDecompressEnd(&b_);
        else lz_->lzma_end(&l_);
    }
    live_ = false;
    l_ = LZMA_STREAM_INIT;
    std::free(lzma_options_);
    lzma_options_ = nullptr;
}

flow decoder::read(unsigned char* out, std::size_t n, std::size_t* got) {
    *got = 0;
    while (*got < n && !ended_) {
        const flow f = fill();
        if (f != flow::ok) return f;
        const std::size_t room = n - *got;
        std::size_t took = 0, made = 0;
        switch (method_) {
        case inno_method::stored:
            took = made = std::min(room, left_);
            std::memcpy(out + *got, at_, made);
            break;
        case inno_method::zlib: {
            z_.next_in = const_cast<unsigned char*>(at_);
            z_.avail_in = static_cast<uInt>(std::min<std::size_t>(left_, 1u << 30));
            z_.next_out = out + *got;
            z_.avail_out = static_cast<uInt>(std::min<std::size_t>(room, 1u << 30));
            const uInt in = z_.avail_in, space = z_.avail_out;
            const int r = zl_->inflate(&z_, Z_NO_FLUSH);
            took = in - z_.avail_in, made = space - z_.avail_out;
            if (r == Z_STREAM_END) ended_ = true;
            else if (r != Z_OK && r != Z_BUF_ERROR) return flow::damaged;
            break;
        }
        case inno_method::bzip2: {
            b_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(at_));
            b_.avail_in = static_cast<unsigned>(std::min<std::size_t>(left_, 1u << 30));
            b_.next_out = reinterpret_cast<char*>(out + *got);
            b_.avail_out = static_cast<unsigned>(std::min<std::size_t>(room, 1u << 30));
            const unsigned in = b_.avail_in, space = b_.avail_out;
            const int r = bz_->BZ2_bzDecompress(&b_);
            took = in - b_.avail_in, made = space - b_.avail_out;
            if (r == BZ_STREAM_END) ended_ = true;
            else if (r != BZ_OK) return flow::damaged;
            break;
        }
        case inno_method::lzma1:
        case inno_method::lzma2: {
            l_.next_in = at_;
            l_.avail_in = left_;
            l_.next_out = out + *got;
            l_.avail_out = room;
            const lzma_ret r = lz_->lzma_code(&l_, in_ended_ ? LZMA_FINISH : LZMA_RUN);
            took = left_ - l_.avail_in, made = room - l_.avail_out;
            if (r == LZMA_STREAM_END) ended_ = true;
            else if (r != LZMA_OK && r != LZMA_BUF_ERROR) return flow::damaged;
            break;
        }
        }
        at_ += took, left_ -= took, *got += made;
        // Nothing taken and nothing made: the data ends here (LZMA's has no mark at its end).
        if (took == 0 && made == 0) {
            if (in_ended_) ended_ = true;
            else return flow::damaged;
        }
    }
    return *got > 0 || !ended_ ? flow::ok : flow::end;
}

// ---- The sources of compressed bytes -----------------------------------------------------------

constexpr std::size_t piece_size = inno_call_block;

class inno_container;

// A range of the installer: a chunk's bytes after its magic.
class range_input final : public packed {
public:
    range_input(inno_container& owner, std::uint64_t at, std::uint64_t size) : owner_(owner), at_(at), left_(size) {}
    flow next(const unsigned char** p, std::size_t* n) override;

private:
    inno_container& owner_;
    std::uint64_t at_, left_;
    unsigned char buf_[piece_size];
};

// A block of the setup data: its CRC over the size of its chunks and whether they are
// compressed, then 4096-byte chunks, each after the CRC of its bytes.
class block_input final : public packed {
public:
    static constexpr std::size_t chunk = 4096;
    block_input(inno_container& owner, std::uint64_t at) : owner_(owner), at_(at) {}
    // Reads the block's header: false (read_error set when the source failed) when it does not check.
    bool begin(bool* compressed);
    flow next(const unsigned char** p, std::size_t* n) override;
    std::uint64_t end() const { return end_; }

private:
    inno_container& owner_;
    std::uint64_t at_, end_ = 0;
    unsigned char buf_[4 + chunk];
};

// The decompressed bytes of a block, as the setup records' reader takes them.
class block_stream {
public:
    block_stream(inno_container& owner, std::uint64_t at) : in_(owner, at) {}
    // why: the block's damage in a few words.
    flow begin(const char** why);
    inno_input input() { return {this, take}; }
    std::uint64_t end() const { return in_.end(); }
    // Why the records read from it failed: the block itself, or else what they hold.
    flow failure() const { return failure_ == flow::ok ? flow::damaged : failure_; }

private:
    static bool take(void* ctx, void* buf, std::size_t n);

    block_input in_;
    decoder d_;
    flow failure_ = flow::ok;
    std::uint64_t taken_ = 0;
    unsigned char skip_[4096];
};

// A setup header far larger than any compiler writes is damage.
constexpr std::uint64_t max_header = 1ull << 30;

// A location shared by several files is read once: up to this size its bytes are kept for
// the files after the first.
constexpr std::uint64_t max_shared = 16ull << 20;

struct inno_member {
    member_entry entry;
    std::uint32_t location;
};

class inno_container final : public container_reader {
public:
    explicit inno_container(const byte_source& src) : src_(src) {}

    open_result open(std::string* reason);
    step next(member_entry& e) override;
    step read(const unsigned char** data, std::size_t* n) override;
    bool skips_cheaply() const override { return !solid_; }

private:
    friend class range_input;
    friend class block_input;

    step start_member(const inno_location& l);
    step seek(const inno_location& l);
    step decode(unsigned char* out, std::size_t n, const inno_location& l);
    step chunk_damaged(const inno_location& l, const char* why);
    bool digest_matches(const inno_location& l);

    byte_source src_;
    inno_id id_{};
    inno_offsets at_{};
    inno_method method_ = inno_method::stored;
    std::vector<inno_location> locations_;
    std::vector<inno_member> members_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chunk_ends_;   // each chunk, and the end of its last file
    bool solid_ = false;   // a chunk holds more than one location

    std::size_t next_ = 0;
    const inno_member* current_ = nullptr;
    bool started_ = false;
    bool finished_ = false;
    std::uint64_t done_ = 0;   // of the current member's bytes
    sha1 sha1_;
    sha256 sha256_;
    std::vector<unsigned char> piece_ = std::vector<unsigned char>(piece_size);

    // The chunk being decompressed: where it starts, and its bytes made so far.
    std::unique_ptr<range_input> chunk_in_;
    decoder chunk_;
    bool chunk_open_ = false;
    std::uint64_t chunk_at_ = 0, made_ = 0;
    // A chunk found damaged is not read again.
    bool bad_ = false;
    std::uint64_t bad_at_ = 0;
    const char* bad_why_ = nullptr;

    // A shared location's bytes, kept as its first file is read; replayed, whole, for the others.
    std::uint32_t shared_ = ~0u;
    bool keeping_ = false, replaying_ = false, shared_whole_ = false;
    std::vector<unsigned char> kept_;
};

flow range_input::next(const unsigned char** p, std::size_t* n) {
    *n = 0;
    if (left_ == 0) return flow::ok;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, sizeof buf_));
    const long long got = owner_.read_at(owner_.src_, at_, buf_, want);
    if (got < 0) return flow::read_error;
    if (got == 0) return flow::ok;   // the installer ends first: the decompressor says what that means
    at_ += static_cast<std::uint64_t>(got), left_ -= static_cast<std::uint64_t>(got);
    *p = buf_;
    *n = static_cast<std::size_t>(got);
    return flow::ok;
}

bool block_input::begin(bool* compressed) {
    unsigned char h[9];
    if (!owner_.read_exact(owner_.src_, at_, h, sizeof h) || crc32(h + 4, 5) != le32(h)) return false;
    *compressed = h[8] != 0;
    at_ += sizeof h;
    end_ = at_ + le32(h + 4);
    return true;
}

flow block_input::next(const unsigned char** p, std::size_t* n) {
    *n = 0;
    if (at_ >= end_) return flow::ok;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - at_, sizeof buf_));
    const long long got = owner_.read_at(owner_.src_, at_, buf_, want);
    if (got < 0) return flow::read_error;
    if (want < 5 || got != static_cast<long long>(want) || crc32(buf_ + 4, want - 4) != le32(buf_)) return flow::damaged;
    at_ += want;
    *p = buf_ + 4;
    *n = want - 4;
    return flow::ok;
}

flow block_stream::begin(const char** why) {
    bool compressed = false;
    *why = "setup header damaged";
    if (!in_.begin(&compressed)) return flow::damaged;
    return d_.start(compressed ? inno_method::lzma1 : inno_method::stored, &in_, max_header, why);
}

bool block_stream::take(void* ctx, void* buf, std::size_t n) {
    auto& b = *static_cast<block_stream*>(ctx);
    if (b.failure_ != flow::ok || n > max_header - b.taken_) {
        if (b.failure_ == flow::ok) b.failure_ = flow::damaged;
        return false;
    }
    b.taken_ += n;
    auto* out = static_cast<unsigned char*>(buf);
    while (n > 0) {
        unsigned char* to = out ? out : b.skip_;
        const std::size_t want = out ? n : std::min(n, sizeof b.skip_);
        std::size_t got = 0;
        const flow f = b.d_.read(to, want, &got);
        if (f != flow::ok || got == 0) {
            b.failure_ = f == flow::read_error ? flow::read_error : flow::damaged;
            return false;
        }
        n -= got;
        if (out) out += got;
    }
    return true;
}

// ---- Opening ------------------------------------------------------------------------------------

open_result inno_container::open(std::string* reason) {
    std::vector<unsigned char> scratch(reader_scratch);
    format_reader r(src_, unlimited, scratch.data());
    pe_image pe;
    if (!read_pe(r, &pe) || !inno_find_offsets(r, pe, &at_)) return r.failed() ? open_result::read_error : open_result::none;
    // A loader whose table checks is an installer's, whatever became of the data it points at.
    if (!inno_read_id(r, at_.header, &id_)) {
        if (r.failed()) return open_result::read_error;
        *reason = "no setup data where its loader says";
        return open_result::damaged;
    }
    if (id_.version < inno_first_read || id_.version >= inno_past_read) return open_result::none;

    // The first block: the setup header and its entries; the second: the files' locations.
    const char* why = nullptr;
    inno_setup setup;
    block_stream first(*this, at_.header + inno_id_size);
    flow f = first.begin(&why);
    if (f == flow::ok) {
        why = nullptr;
        if (!inno_read_setup(first.input(), id_, &setup)) f = first.failure();
    }
    if (f == flow::ok) {
        block_stream second(*this, first.end());
        f = second.begin(&why);
        if (f == flow::ok) why = nullptr;
        locations_.resize(setup.locations);
        for (std::uint32_t i = 0; i < setup.locations && f == flow::ok; ++i)
            if (!inno_read_location(second.input(), id_, &locations_[i])) f = second.failure();
    }
    if (f != flow::ok) {
        *reason = why ? why : "setup header damaged";
        return read_failed() ? open_result::read_error : open_result::damaged;
    }
    method_ = setup.method;

    for (inno_file& file : setup.files) {
        std::string name = inno_member_name(file.destination);
        if (name.empty()) continue;
        const inno_location& l = locations_[file.location];
        members_.push_back({{std::move(name), static_cast<std::int64_t>(l.size), l.encrypted}, file.location});
    }
    // In the order of their bytes, each chunk read once; files of one location together.
    std::stable_sort(members_.begin(), members_.end(), [this](const inno_member& a, const inno_member& b) {
        const inno_location &x = locations_[a.location], &y = locations_[b.location];
        if (x.chunk != y.chunk) return x.chunk < y.chunk;
        if (x.offset != y.offset) return x.offset < y.offset;
        return a.location < b.location;
    });
    // Each chunk, and how far into its data its files go.
    for (const inno_location& l : locations_) chunk_ends_.push_back({l.chunk, l.offset + l.size});
    std::sort(chunk_ends_.begin(), chunk_ends_.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ends;
    for (const auto& [chunk, end] : chunk_ends_) {
        if (!ends.empty() && ends.back().first == chunk) {
            solid_ = true;
            ends.back().second = std::max(ends.back().second, end);
        } else {
            ends.push_back({chunk, end});
        }
    }
    chunk_ends_ = std::move(ends);
    return open_result::ok;
}

// ---- Reading ------------------------------------------------------------------------------------

step inno_container::next(member_entry& e) {
    if (next_ >= members_.size()) return step::end;
    current_ = &members_[next_++];
    started_ = finished_ = false;
    done_ = 0;
    e = current_->entry;
    return step::ok;
}

step inno_container::chunk_damaged(const inno_location& l, const char* why) {
    chunk_open_ = false;
    bad_ = true;
    bad_at_ = l.chunk;
    bad_why_ = why;
    return fail(step::failed, why);
}

// Decompresses the chunk of l up to where l's bytes start: on from where it is, or from its
// start again.
step inno_container::seek(const inno_location& l) {
    if (bad_ && bad_at_ == l.chunk) return fail(step::failed, bad_why_);
    if (!chunk_open_ || chunk_at_ != l.chunk || made_ > l.offset) {
        const std::uint64_t at = at_.data + l.chunk;
        unsigned char m[4];
        if (!read_exact(src_, at, m, sizeof m))
            return read_failed() ? fail(step::fatal, "cannot read the data") : chunk_damaged(l, "chunk past the end");
        if (!magic::at(m, chunk_magic)) return chunk_damaged(l, "no chunk where its file says");
        chunk_in_ = std::make_unique<range_input>(*this, at + sizeof m, l.chunk_size);
        const char* why = "compressed data damaged";
        const auto end = std::lower_bound(chunk_ends_.begin(), chunk_ends_.end(), std::pair{l.chunk, std::uint64_t{0}});
        const flow f = chunk_.start(l.compressed ? method_ : inno_method::stored, chunk_in_.get(), end->second, &why);
        if (f == flow::read_error) return fail(step::fatal, "cannot read the data");
        if (f != flow::ok) return chunk_damaged(l, why);
        chunk_open_ = true;
        chunk_at_ = l.chunk;
        made_ = 0;
    }
    while (made_ < l.offset) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(l.offset - made_, piece_size));
        const step s = decode(piece_.data(), want, l);
        if (s != step::ok) return s;
    }
    return step::ok;
}

// Exactly n bytes of the open chunk into out.
step inno_container::decode(unsigned char* out, std::size_t n, const inno_location& l) {
    while (n > 0) {
        std::size_t got = 0;
        const flow f = chunk_.read(out, n, &got);
        if (f == flow::read_error) return fail(step::fatal, "cannot read the data");
        if (f == flow::damaged) return chunk_damaged(l, "compressed data damaged");
        if (f == flow::end) return chunk_damaged(l, "compressed data ends early");
        made_ += got, out += got, n -= got;
    }
    return step::ok;
}

step inno_container::start_member(const inno_location& l) {
    started_ = true;
    sha1_ = {};
    sha256_ = {};
    replaying_ = shared_whole_ && shared_ == current_->location;
    keeping_ = false;
    if (replaying_ || l.size == 0) return step::ok;
    if (at_.data == 0 || l.first_slice != 0 || l.last_slice != 0)
        return fail(step::failed, "its data is in the disk slices beside the installer");
    // Whether the next file shares this one's bytes, which are then kept for it.
    const bool shared = next_ < members_.size() && members_[next_].location == current_->location;
    if (shared && l.size <= max_shared) {
        keeping_ = true;
        shared_ = current_->location;
        shared_whole_ = false;
        kept_.clear();
    }
    return seek(l);
}

bool inno_container::digest_matches(const inno_location& l) {
    unsigned char sum[sha256::size];
    if (l.digest == inno_digest::sha1) {
        sha1_.finish(sum);
        return std::memcmp(sum, l.sum, sha1::size) == 0;
    }
    sha256_.finish(sum);
    return std::memcmp(sum, l.sum, sha256::size) == 0;
}

step inno_container::read(const unsigned char** data, std::size_t* n) {
    if (!current_ || finished_) return step::end;
    const inno_location& l = locations_[current_->location];
    if (l.encrypted) return fail(step::failed, "encrypted");
    if (!started_) {
        const step s = start_member(l);
        if (s != step::ok) {
            finished_ = true;
            return s;
        }
    }
    if (done_ == l.size) {
        finished_ = true;
        if (!digest_matches(l)) {
            keeping_ = false;
            return fail(step::failed, "checksum does not match");
        }
        if (keeping_) shared_whole_ = true;
        return step::end;
    }
    // Pieces of the call transform's buffers, which each start where one of them starts.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(l.size - done_, piece_size));
    if (replaying_) {
        std::memcpy(piece_.data(), kept_.data() + done_, k);
    } else {
        const step s = decode(piece_.data(), k, l);
        if (s != step::ok) {
            finished_ = true;
            return s;
        }
        if (l.calls_transformed) inno_restore_calls(piece_.data(), k, done_);
        if (keeping_) kept_.insert(kept_.end(), piece_.begin(), piece_.begin() + static_cast<std::ptrdiff_t>(k));
    }
    if (l.digest == inno_digest::sha1) sha1_.add(piece_.data(), k);
    else sha256_.add(piece_.data(), k);
    done_ += k;
    *data = piece_.data();
    *n = k;
    return step::ok;
}

}  // namespace

// An installer's data follows its loader's image, which a walk holds whole for the overlay it
// has: no head says more.
const container_format inno_format{
    "inno", [](const unsigned char*, std::size_t) { return false; },
    [](const byte_source& src, const container_place&, std::unique_ptr<container_reader>* out, std::string* reason) {
        unsigned char head[2];
        if (src.read_at(src.ctx, 0, head, sizeof head) != sizeof head || head[0] != 'M' || head[1] != 'Z')
            return open_result::none;
        auto c = std::make_unique<inno_container>(src);
        const open_result r = c->open(reason);
        if (r == open_result::ok) *out = std::move(c);
        return r;
    }};

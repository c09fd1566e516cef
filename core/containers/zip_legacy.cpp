// ZIP archives with members that libarchive cannot read: imploded (method 6, PKZIP 1.x) or
// Deflate64 (method 9, Windows' and 7-Zip's "enhanced deflate"). Only such an archive is ours,
// as its central directory says; then every member is read here: stored, deflated (zlib),
// Deflate64 and imploded (our own decoders), bzip2 and LZMA (their libraries).
#include <cstring>
#include <vector>

#include "core/containers/formats.h"
#include "core/containers/packed_member.h"
#include "core/libraries.h"
#include "engine/analyzers/magic.h"
#include "engine/formats/implode.h"
#include "engine/formats/inflate.h"
#include "engine/formats/zip.h"

namespace {

// APPNOTE 4.4.5.
enum zip_method : unsigned {
    stored = 0,
    imploded = 6,
    deflated = 8,
    deflate64 = 9,
    bzip2ed = 12,
    lzma = 14,
    aes = 99,   // WinZip's AES: the real method is in its extra field
};

// APPNOTE 4.4.4: general purpose flags.
constexpr unsigned encrypted_flag = 0x0001, lzma_end_marker = 0x0002, data_descriptor = 0x0008, strong_encryption = 0x0040,
                   utf8_names = 0x0800;
constexpr std::size_t local_header = 30;

// A directory entry too long for one piece ends the walk: the longest has three fields of 64 KiB.
constexpr std::size_t directory_piece = 46 + 3 * 65535;

bool legacy(unsigned method) { return method == imploded || method == deflate64; }

// A library's decompressor fed from a member's packed bytes: the loop that feeds it and takes
// what it makes, around the library's one call.
class library_decoder : public decoder {
public:
    explicit library_decoder(byte_feed in) : in_(in) {}

    unpack_status next(const unsigned char** p, std::size_t* n) override {
        if (ended_) return unpack_status::end;
        std::size_t out_left = sizeof out_;
        while (out_left == sizeof out_) {
            if (in_left_ == 0 && !in_ended_) {
                const long long got = in_.next(in_.ctx, &in_at_);
                if (got < 0) return unpack_status::read_error;
                in_ended_ = got == 0;
                in_left_ = static_cast<std::size_t>(got);
            }
            const std::size_t in_before = in_left_;
            const step_result r = step(in_at_, in_left_, out_ + (sizeof out_ - out_left), out_left);
            if (r == step_result::bad) return unpack_status::bad;
            if (r == step_result::end) {
                ended_ = true;
                break;
            }
            // Nothing more to give it, and it made nothing of what it had.
            if (in_ended_ && in_left_ == 0 && in_before == 0 && out_left == sizeof out_) return unpack_status::cut;
        }
        if (out_left == sizeof out_) return unpack_status::end;
        *p = out_;
        *n = sizeof out_ - out_left;
        return unpack_status::piece;
    }

protected:
    enum class step_result { going, end, bad };
    // One call of the library over in[0, in_n) into out[0, out_n), both moved past what it used.
    virtual step_result step(const unsigned char*& in, std::size_t& in_n, unsigned char* out, std::size_t& out_n) = 0;

private:
    byte_feed in_;
    const unsigned char* in_at_ = nullptr;
    std::size_t in_left_ = 0;
    bool in_ended_ = false, ended_ = false;
    unsigned char out_[65536];
};

class zlib_decoder final : public library_decoder {
public:
    zlib_decoder(const zlib_api& z, byte_feed in) : library_decoder(in), z_(z) {
        ready_ = z_.inflateInit2_(&s_, -15, ZLIB_VERSION, static_cast<int>(sizeof s_)) == Z_OK;
    }
    ~zlib_decoder() override {
        if (ready_) z_.inflateEnd(&s_);
    }

private:
    step_result step(const unsigned char*& in, std::size_t& in_n, unsigned char* out, std::size_t& out_n) override {
        if (!ready_) return step_result::bad;
        s_.next_in = const_cast<unsigned char*>(in);
        s_.avail_in = static_cast<uInt>(in_n);
        s_.next_out = out;
        s_.avail_out = static_cast<uInt>(out_n);
        const int r = z_.inflate(&s_, Z_NO_FLUSH);
        in += in_n - s_.avail_in;
        in_n = s_.avail_in;
        out_n = s_.avail_out;
        return r == Z_STREAM_END ? step_result::end : r == Z_OK || r == Z_BUF_ERROR ? step_result::going : step_result::bad;
    }

    const zlib_api& z_;
    z_stream s_{};
    bool ready_;
};

class bzip2_decoder final : public library_decoder {
public:
    bzip2_decoder(const bzip2_api& b, byte_feed in) : library_decoder(in), b_(b) {
        ready_ = b_.BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
    }
    ~bzip2_decoder() override {
        if (ready_) b_.BZ2_bzDecompressEnd(&s_);
    }

private:
    step_result step(const unsigned char*& in, std::size_t& in_n, unsigned char* out, std::size_t& out_n) override {
        if (!ready_) return step_result::bad;
        s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        s_.avail_in = static_cast<unsigned>(in_n);
        s_.next_out = reinterpret_cast<char*>(out);
        s_.avail_out = static_cast<unsigned>(out_n);
        const int r = b_.BZ2_bzDecompress(&s_);
        in += in_n - s_.avail_in;
        in_n = s_.avail_in;
        out_n = s_.avail_out;
        return r == BZ_STREAM_END ? step_result::end : r == BZ_OK ? step_result::going : step_result::bad;
    }

    const bzip2_api& b_;
    bz_stream s_{};
    bool ready_;
};

// ZIP's LZMA (APPNOTE 5.8): a version, the properties' size (5) and the properties, then the
// raw stream, which ends at the member's size or, with flag 1, at its end marker. liblzma's
// reader of .lzma files takes it behind the 13-byte header such a file has in its place.
class lzma_decoder final : public library_decoder {
public:
    lzma_decoder(const lzma_api& l, byte_feed in, std::uint64_t size, bool end_marker)
        : library_decoder(in), l_(l), size_(end_marker ? ~std::uint64_t{0} : size) {}
    ~lzma_decoder() override {
        if (ready_) l_.lzma_end(&s_);
    }

private:
    static constexpr std::size_t zip_header = 9, properties = 5;
    // Dictionaries past this are refused rather than allocated.
    static constexpr std::uint64_t memory_limit = std::uint64_t{256} << 20;

    step_result step(const unsigned char*& in, std::size_t& in_n, unsigned char* out, std::size_t& out_n) override {
        if (!ready_) {
            while (held_ < zip_header && in_n > 0) {
                header_[held_++] = *in++;
                --in_n;
            }
            if (held_ < zip_header) return step_result::going;
            if (header_[2] != properties || header_[3] != 0) return step_result::bad;
            unsigned char alone[properties + 8];
            std::memcpy(alone, header_ + 4, properties);
            for (int i = 0; i < 8; ++i) alone[properties + i] = static_cast<unsigned char>(size_ >> (8 * i));
            if (l_.lzma_alone_decoder(&s_, memory_limit) != LZMA_OK) return step_result::bad;
            ready_ = true;
            s_.next_in = alone;
            s_.avail_in = sizeof alone;
            s_.next_out = out;
            s_.avail_out = out_n;
            if (l_.lzma_code(&s_, LZMA_RUN) != LZMA_OK || s_.avail_in != 0) return step_result::bad;
        }
        s_.next_in = in;
        s_.avail_in = in_n;
        s_.next_out = out;
        s_.avail_out = out_n;
        const lzma_ret r = l_.lzma_code(&s_, LZMA_RUN);
        in += in_n - s_.avail_in;
        in_n = s_.avail_in;
        out_n = s_.avail_out;
        return r == LZMA_STREAM_END ? step_result::end : r == LZMA_OK || r == LZMA_BUF_ERROR ? step_result::going : step_result::bad;
    }

    const lzma_api& l_;
    std::uint64_t size_;   // as the .lzma header gives it: all ones for "until the end marker"
    lzma_stream s_ = LZMA_STREAM_INIT;
    unsigned char header_[zip_header] = {};
    std::size_t held_ = 0;
    bool ready_ = false;
};

// The directory's entries as the container reads them.
struct zip_item {
    std::string name;
    std::uint16_t method, flags;
    std::uint32_t crc;
    std::uint64_t compressed, size, local_offset;
};

class zip_container final : public packed_container {
    static_assert(window_size >= deflate64_window && window_size >= implode_window);

public:
    explicit zip_container(const byte_source& src) : packed_container(src) {}

    open_result open() {
        format_reader r(watched(), {~0u, ~std::size_t{0}}, scratch_.get());
        zip_directory d{};
        if (!zip_find_directory(r, &d)) return read_failed() ? open_result::read_error : by_local_headers();
        std::vector<unsigned char> piece(directory_piece);
        const std::size_t listed = d.entries < ~std::size_t{0} ? static_cast<std::size_t>(d.entries) : ~std::size_t{0};
        bool ours = false;
        zip_for_each_entry(r, d, piece.data(), piece.size(), listed, [](void* ctx, const zip_entry& e) {
            *static_cast<bool*>(ctx) = legacy(e.method);
            return !legacy(e.method);
        }, &ours);
        if (read_failed()) return open_result::read_error;
        if (!ours) return open_result::none;
        const std::size_t seen = zip_for_each_entry(r, d, piece.data(), piece.size(), listed, [](void* ctx, const zip_entry& e) {
            const auto* name = reinterpret_cast<const char*>(e.name);
            static_cast<std::vector<zip_item>*>(ctx)->push_back(
                {(e.flags & utf8_names) ? std::string(name, e.name_length) : oem_to_utf8(e.name, e.name_length), e.method,
                 e.flags, e.crc, e.compressed, e.size, e.local_offset});
            return true;
        }, &items_);
        if (read_failed()) return open_result::read_error;
        cut_directory_ = seen < d.entries;
        return open_result::ok;
    }

    step next(member_entry& e) override {
        pass();
        while (index_ < items_.size()) {
            const zip_item& it = items_[index_++];
            if (!it.name.empty() && it.name.back() == '/') continue;   // a folder
            e.name = it.name;
            e.size = static_cast<std::int64_t>(it.size);
            e.encrypted = (it.flags & (encrypted_flag | strong_encryption)) != 0 || it.method == aes;
            if (!e.encrypted) begin(it);
            return read_failed() ? fail(step::fatal, "cannot read the data") : step::ok;
        }
        return cut_directory_ ? fail(step::fatal, "central directory missing or damaged") : step::end;
    }

private:
    // An archive whose end is lost (cut short), or whose directory's offsets count from
    // elsewhere (an SFX's file): its members as their local headers give them, up to the first
    // that is not whole or whose sizes wait in a descriptor after its data, and ours when one
    // of them is imploded or Deflate64. Whole when the central directory follows the last.
    open_result by_local_headers() {
        static constexpr std::uint32_t directory_magic = 0x02014B50;
        bool ours = false;
        std::vector<unsigned char> header(local_header + 65535);
        unsigned char* h = header.data();
        std::uint64_t at = 0;
        for (; read_exact(src_, at, h, local_header) && magic::at(h, magic::zip_local);) {
            const unsigned flags = le16(h + 6), method = le16(h + 8);
            const std::size_t name = le16(h + 26), extra = le16(h + 28);
            if (!read_exact(src_, at + local_header, h + local_header, name)) break;
            items_.push_back({(flags & utf8_names) ? std::string(reinterpret_cast<const char*>(h + local_header), name)
                                                   : oem_to_utf8(h + local_header, name),
                              static_cast<std::uint16_t>(method), static_cast<std::uint16_t>(flags), le32(h + 14), le32(h + 18),
                              le32(h + 22), at});
            ours = ours || legacy(method);
            if (flags & data_descriptor) break;
            at += local_header + name + extra + le32(h + 18);
        }
        if (read_failed()) return open_result::read_error;
        if (!ours) return open_result::none;
        cut_directory_ = !read_exact(src_, at, h, 4) || le32(h) != directory_magic;
        return open_result::ok;
    }

    void begin(const zip_item& it) {
        format_reader r(watched(), {~0u, ~std::size_t{0}}, scratch_.get());
        std::uint64_t at = 0;
        if (!zip_data_offset(r, it.local_offset, &at)) return refuse("no local header where the directory says");
        const std::uint64_t end = static_cast<std::uint64_t>(src_.size);
        const byte_feed in = feed(at, it.compressed < end - at ? it.compressed : end - at);
        const std::int64_t size = static_cast<std::int64_t>(it.size);
        switch (it.method) {
        case stored: return start(std::make_unique<stored_decoder>(in, it.size), size, it.crc);
        case imploded: return start(std::make_unique<exploder>(in, window(), window_size, it.size, it.flags), size, it.crc);
        case deflate64: return start(std::make_unique<inflater>(in, window(), window_size, true), size, it.crc);
        case deflated:
            if (const zlib_api* z = zlib_library()) return start(std::make_unique<zlib_decoder>(*z, in), size, it.crc);
            return refuse("zlib cannot be loaded");
        case bzip2ed:
            if (const bzip2_api* b = bzip2_library()) return start(std::make_unique<bzip2_decoder>(*b, in), size, it.crc);
            return refuse("libbz2 cannot be loaded");
        case lzma:
            if (const lzma_api* l = lzma_library())
                return start(std::make_unique<lzma_decoder>(*l, in, it.size, (it.flags & lzma_end_marker) != 0), size, it.crc);
            return refuse("liblzma cannot be loaded");
        }
        refuse("compression method not supported");
    }

    std::unique_ptr<unsigned char[]> scratch_ = std::make_unique<unsigned char[]>(reader_scratch);
    std::vector<zip_item> items_;
    std::size_t index_ = 0;
    bool cut_directory_ = false;   // not every member could be listed
};

bool starts_local(const unsigned char* head, std::size_t n) { return n >= magic::zip_local.length && magic::at(head, magic::zip_local); }

}  // namespace

const container_format zip_legacy_format{
    "zip-legacy", starts_local,
    [](const byte_source& src, const container_place&, std::unique_ptr<container_reader>* out, std::string*) {
        unsigned char head[4];
        const long long got = src.read_at(src.ctx, 0, head, sizeof head);
        if (got < 0) return open_result::read_error;
        if (src.size < 0 || !starts_local(head, static_cast<std::size_t>(got))) return open_result::none;
        auto c = std::make_unique<zip_container>(src);
        const open_result r = c->open();
        if (r == open_result::ok) *out = std::move(c);
        return r;
    }};

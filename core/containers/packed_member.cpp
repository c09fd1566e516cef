// A member's packed range fed to its decoder, and what comes out counted and checked.
#include "core/containers/packed_member.h"

#include "engine/formats/reader.h"

namespace {

// Indexed by the byte less 0x80. No entry is below 0x80 or above 0xFFFF, so each takes two or
// three bytes of UTF-8, and no four-byte case is needed.
constexpr std::uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

// Bytes below 0x80, NUL and control codes included, pass unchanged. 0x80 maps to U+00C7, written
// C3 87; 0xB0 maps to U+2591, written E2 96 91.
std::string oem_to_utf8(const unsigned char* p, std::size_t n) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned c = p[i] < 0x80 ? p[i] : cp437_high[p[i] - 0x80];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The feed's callback: the count of bytes, 0 at the end, -1 on a failed read. The bytes lie in
// piece_, which the next pull overwrites, so a decoder must be done with them before it asks
// again.
long long packed_container::pull(void* ctx, const unsigned char** p) {
    auto& c = *static_cast<packed_container*>(ctx);
    // Compared in 64 bits before narrowing, so a huge member is not truncated. A range of 40000
    // bytes is asked for as 16384, 16384 and 7232.
    const std::size_t want = c.left_ < feed_piece ? static_cast<std::size_t>(c.left_) : feed_piece;
    if (want == 0) return 0;
    const long long got = c.read_at(c.src_, c.at_, c.piece_.get(), want);
    if (got < 0) return -1;
    // Fewer bytes than asked for: the data ends inside the member.
    c.left_ = static_cast<std::size_t>(got) < want ? 0 : c.left_ - want;
    c.at_ += static_cast<std::uint64_t>(got);
    *p = c.piece_.get();
    return got;
}

long long packed_container::watched_read(void* ctx, std::uint64_t off, void* buf, std::size_t n) {
    auto& c = *static_cast<packed_container*>(ctx);
    return c.read_at(c.src_, off, buf, n);
}

// The position is kept in the container, not in the feed returned: a second call moves any feed
// handed out before.
byte_feed packed_container::feed(std::uint64_t off, std::uint64_t n) {
    at_ = off;
    left_ = n;
    return {this, pull};
}

void packed_container::start(std::unique_ptr<decoder> d, std::int64_t size, std::uint32_t crc, const char* then_fail) {
    decoder_ = std::move(d);
    refused_ = nullptr;
    then_fail_ = then_fail;
    size_ = size;
    crc_ = crc;
    made_crc_ = 0;
    made_ = 0;
}

// start() clears refused_, so the reason is set after it. Only the pointer is kept: the text must
// last until read() reports it.
void packed_container::refuse(const char* why) {
    start(nullptr, -1, 0);
    refused_ = why;
}

// Hands on one decoded piece a call. A failure is reported once; with refused_ and decoder_ both
// cleared, the next call returns end.
step packed_container::read(const unsigned char** data, std::size_t* n) {
    if (refused_) {
        const char* why = refused_;
        refused_ = nullptr;
        return fail(step::failed, why);
    }
    if (!decoder_) return step::end;
    const unpack_status s = decoder_->next(data, n);
    if (s == unpack_status::piece) {
        made_crc_ = crc32(*data, *n, made_crc_);
        made_ += *n;
        // With a size of 10 and pieces of 6 and 6, the first passes and the second, making 12,
        // falls through to the failure below.
        if (size_ < 0 || made_ <= static_cast<std::uint64_t>(size_)) return step::ok;
    }
    decoder_.reset();
    switch (s) {
    case unpack_status::piece: return fail(step::failed, "more data than its size");
    case unpack_status::bad: return fail(step::failed, "compressed data damaged");
    case unpack_status::cut: return fail(step::failed, "data cut short");
    case unpack_status::read_error: return fail(step::fatal, "cannot read the data");
    case unpack_status::end: break;
    }
    if (size_ >= 0 && made_ != static_cast<std::uint64_t>(size_)) return fail(step::failed, "data cut short");
    if (made_crc_ != crc_) return fail(step::failed, "CRC does not match");
    // Checked last, so a wrong size or CRC is reported rather than this reason.
    if (then_fail_) return fail(step::failed, then_fail_);
    return step::end;
}

// left_ counts what the member still owes, apart from the feed's own count. With 20000 owed and a
// feed ending after 16384, the next call gets 0 and reports cut; a longer feed is clipped to
// left_.
unpack_status stored_decoder::next(const unsigned char** p, std::size_t* n) {
    if (left_ == 0) return unpack_status::end;
    const long long got = in_.next(in_.ctx, p);
    if (got < 0) return unpack_status::read_error;
    if (got == 0) return unpack_status::cut;
    *n = static_cast<std::size_t>(got) < left_ ? static_cast<std::size_t>(got) : static_cast<std::size_t>(left_);
    left_ -= *n;
    return unpack_status::piece;
}

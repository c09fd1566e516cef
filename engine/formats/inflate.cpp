// DEFLATE (RFC 1951) and Deflate64 decoded a symbol at a time into the window, stopping at
// any symbol when a piece is full and going on from there at the next call.
#include "inflate.h"

#include <cstdint>

namespace {

constexpr std::uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned char length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t dist_base[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr unsigned char dist_extra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Deflate64's length code 285: 3 and 16 extra bits, where DEFLATE's is 258 with none.
constexpr unsigned deflate64_long_base = 3, deflate64_long_extra = 16;

}  // namespace

inflater::inflater(byte_feed in, unsigned char* window, std::size_t window_size, bool deflate64)
    : bits_(in), out_(window, window_size), deflate64_(deflate64) {}

unpack_status inflater::fault(unpack_status s) {
    state_ = state::failed;
    failure_ = s;
    return s;
}

// The block header; false on one that breaks the rules.
bool inflater::header() {
    last_ = bits_.take(1) != 0;
    const unsigned type = bits_.take(2);
    if (type == 0) {
        bits_.align();
        const std::uint32_t len = bits_.take(16), nlen = bits_.take(16);
        if (len != (~nlen & 0xFFFF)) return false;
        stored_left_ = len;
        state_ = state::stored;
        return true;
    }
    if (type == 1) {
        unsigned char l[lit_codes];
        for (int i = 0; i < lit_codes; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        lit_.build(l, lit_codes, true);
        for (unsigned char& x : l) x = 5;
        dist_.build(l, dist_codes, true);
        state_ = state::codes;
        return true;
    }
    return type == 2 && dynamic_tables();
}

bool inflater::dynamic_tables() {
    static constexpr unsigned char order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlen = static_cast<int>(bits_.take(5)) + 257;
    const int ndist = static_cast<int>(bits_.take(5)) + 1;
    const int ncode = static_cast<int>(bits_.take(4)) + 4;
    if (nlen > 286 || ndist > (deflate64_ ? 32 : 30)) return false;
    unsigned char lengths[lit_codes + dist_codes] = {};
    for (int i = 0; i < ncode; ++i) lengths[order[i]] = static_cast<unsigned char>(bits_.take(3));
    prefix_code<19> lencode;
    if (!lencode.build(lengths, 19, true)) return false;
    for (int i = 0; i < nlen + ndist;) {
        const int sym = lencode.decode(bits_);
        if (sym < 0 || bits_.cut()) return false;
        if (sym < 16) {
            lengths[i++] = static_cast<unsigned char>(sym);
            continue;
        }
        unsigned char value = 0;
        int repeat;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(bits_.take(2));
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(bits_.take(3));
        } else {
            repeat = 11 + static_cast<int>(bits_.take(7));
        }
        if (i + repeat > nlen + ndist) return false;
        while (repeat--) lengths[i++] = value;
    }
    if (lengths[256] == 0 || !lit_.build(lengths, nlen, true) || !dist_.build(lengths + nlen, ndist, true)) return false;
    state_ = state::codes;
    return true;
}

unpack_status inflater::next(const unsigned char** p, std::size_t* n) {
    if (state_ == state::failed) return failure_;
    if (state_ == state::done) return unpack_status::end;
    out_.begin(piece_);
    while (!out_.full() && state_ != state::done) {
        if (copy_left_ > 0) {
            for (; copy_left_ > 0 && !out_.full(); --copy_left_) out_.put(out_.back(copy_distance_));
            continue;
        }
        if (state_ == state::header) {
            if (!header()) return fault(bits_.failed() ? unpack_status::read_error : bits_.cut() ? unpack_status::cut : unpack_status::bad);
        } else if (state_ == state::stored) {
            for (; stored_left_ > 0 && !out_.full(); --stored_left_) {
                const unsigned b = bits_.take(8);
                if (bits_.cut()) break;
                out_.put(static_cast<unsigned char>(b));
            }
            if (stored_left_ == 0) state_ = last_ ? state::done : state::header;
        } else {
            const int sym = lit_.decode(bits_);
            if (sym < 0) return fault(unpack_status::bad);
            if (sym < 256) {
                if (bits_.cut()) break;
                out_.put(static_cast<unsigned char>(sym));
                continue;
            }
            if (sym == 256) {
                state_ = last_ ? state::done : state::header;
                continue;
            }
            const int li = sym - 257;
            if (li >= 29) return fault(unpack_status::bad);
            const bool long64 = deflate64_ && li == 28;
            const std::uint32_t len = long64 ? deflate64_long_base + bits_.take(deflate64_long_extra)
                                             : length_base[li] + bits_.take(length_extra[li]);
            const int ds = dist_.decode(bits_);
            if (ds < 0 || ds >= (deflate64_ ? 32 : 30)) return fault(unpack_status::bad);
            const std::size_t d = dist_base[ds] + bits_.take(dist_extra[ds]);
            if (bits_.cut()) break;
            if (!out_.reaches(d)) return fault(unpack_status::bad);
            copy_left_ = len;
            copy_distance_ = d;
        }
        if (bits_.cut()) break;
    }
    // What came before the first bit past the input's end is given; the cut itself next time.
    if (bits_.cut() || bits_.failed()) {
        const unpack_status s = bits_.failed() ? unpack_status::read_error : unpack_status::cut;
        if (out_.made() == 0) return fault(s);
        state_ = state::failed;
        failure_ = s;
    }
    if (out_.made() == 0) return unpack_status::end;
    *p = out_.buf + out_.start;
    *n = out_.made();
    return unpack_status::piece;
}

long long inflate_head(const unsigned char* in, std::size_t in_len, unsigned char* out, std::size_t out_cap) {
    // The caller's buffer is the window: the output never wraps, as it stops when the buffer is full.
    memory_feed feed{in, in_len};
    inflater z(feed.feed(), out, out_cap, false);
    const unsigned char* p = nullptr;
    std::size_t n = 0;
    for (;;) {
        const unpack_status s = z.next(&p, &n);
        if (s == unpack_status::bad) return -1;
        if (s != unpack_status::piece || z.made() == out_cap) return static_cast<long long>(z.made());
    }
}

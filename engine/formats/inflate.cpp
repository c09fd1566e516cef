// Raw DEFLATE decoding with canonical Huffman codes decoded length by length: small rather
// than fast, since it only ever reads a few KiB of a manifest.
#include "inflate.h"

#include <cstdint>

namespace {

constexpr int max_bits = 15;
constexpr int max_lit_codes = 288;
constexpr int max_dist_codes = 30;

enum class stop { none, input_end, output_full, bad };

struct huffman {
    short count[max_bits + 1];   // codes of each length
    short symbol[max_lit_codes]; // symbols in canonical order
};

struct state {
    const unsigned char* in;
    std::size_t in_len, in_pos = 0;
    unsigned char* out;
    std::size_t out_cap, out_len = 0;
    std::uint32_t bit_buf = 0;
    int bit_count = 0;
    stop why = stop::none;
};

// need bits from the input, least significant first; 0 with s.why set when the input ends.
unsigned bits(state& s, int need) {
    std::uint32_t v = s.bit_buf;
    while (s.bit_count < need) {
        if (s.in_pos == s.in_len) {
            s.why = stop::input_end;
            return 0;
        }
        v |= static_cast<std::uint32_t>(s.in[s.in_pos++]) << s.bit_count;
        s.bit_count += 8;
    }
    s.bit_buf = v >> need;
    s.bit_count -= need;
    return v & ((1u << need) - 1);
}

// Builds the decoding table from code lengths; false when the lengths over-subscribe the code.
bool build(huffman& h, const short* lengths, int n) {
    for (short& c : h.count) c = 0;
    for (int i = 0; i < n; ++i) h.count[lengths[i]]++;
    if (h.count[0] == n) return true;   // no codes: only an error if one is ever decoded
    int left = 1;
    for (int len = 1; len <= max_bits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return false;
    }
    short offs[max_bits + 1];
    offs[1] = 0;
    for (int len = 1; len < max_bits; ++len) offs[len + 1] = static_cast<short>(offs[len] + h.count[len]);
    for (int i = 0; i < n; ++i)
        if (lengths[i] != 0) h.symbol[offs[lengths[i]]++] = static_cast<short>(i);
    return true;
}

// One symbol; -1 with s.why set at the end of the input or on a code no table holds. The bits
// are taken from the bit buffer a byte at a time, without a call per bit.
int decode(state& s, const huffman& h) {
    int code = 0, first = 0, index = 0;
    std::uint32_t buf = s.bit_buf;
    int left = s.bit_count;
    for (int len = 1; len <= max_bits; ++len) {
        if (left == 0) {
            if (s.in_pos == s.in_len) {
                s.why = stop::input_end;
                return -1;
            }
            buf = s.in[s.in_pos++];
            left = 8;
        }
        code |= static_cast<int>(buf & 1);
        buf >>= 1;
        --left;
        const int count = h.count[len];
        if (code - count < first) {
            s.bit_buf = buf;
            s.bit_count = left;
            return h.symbol[index + (code - first)];
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    s.why = stop::bad;
    return -1;
}

bool put(state& s, unsigned char b) {
    if (s.out_len == s.out_cap) {
        s.why = stop::output_full;
        return false;
    }
    s.out[s.out_len++] = b;
    return true;
}

constexpr short length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr short length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr short dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr short dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void codes(state& s, const huffman& lit, const huffman& dist) {
    for (;;) {
        const int sym = decode(s, lit);
        if (sym < 0) return;
        if (sym < 256) {
            if (!put(s, static_cast<unsigned char>(sym))) return;
            continue;
        }
        if (sym == 256) return;
        const int li = sym - 257;
        if (li >= 29) {
            s.why = stop::bad;
            return;
        }
        const unsigned len = static_cast<unsigned>(length_base[li]) + bits(s, length_extra[li]);
        const int ds = decode(s, dist);
        if (s.why != stop::none) return;
        if (ds >= max_dist_codes) {
            s.why = stop::bad;
            return;
        }
        const std::size_t d = static_cast<std::size_t>(dist_base[ds]) + bits(s, dist_extra[ds]);
        if (s.why != stop::none) return;
        if (d > s.out_len) {
            s.why = stop::bad;
            return;
        }
        for (unsigned k = 0; k < len; ++k)
            if (!put(s, s.out[s.out_len - d])) return;
    }
}

void stored(state& s) {
    s.bit_buf = 0;
    s.bit_count = 0;
    if (s.in_len - s.in_pos < 4) {
        s.why = stop::input_end;
        return;
    }
    const unsigned len = s.in[s.in_pos] | s.in[s.in_pos + 1] << 8;
    const unsigned nlen = s.in[s.in_pos + 2] | s.in[s.in_pos + 3] << 8;
    s.in_pos += 4;
    if (len != (~nlen & 0xFFFF)) {
        s.why = stop::bad;
        return;
    }
    for (unsigned k = 0; k < len; ++k) {
        if (s.in_pos == s.in_len) {
            s.why = stop::input_end;
            return;
        }
        if (!put(s, s.in[s.in_pos++])) return;
    }
}

void fixed(state& s) {
    static const auto tables = [] {
        struct { huffman lit, dist; } t{};
        short l[max_lit_codes];
        for (int i = 0; i < 144; ++i) l[i] = 8;
        for (int i = 144; i < 256; ++i) l[i] = 9;
        for (int i = 256; i < 280; ++i) l[i] = 7;
        for (int i = 280; i < max_lit_codes; ++i) l[i] = 8;
        build(t.lit, l, max_lit_codes);
        for (int i = 0; i < max_dist_codes; ++i) l[i] = 5;
        build(t.dist, l, max_dist_codes);
        return t;
    }();
    codes(s, tables.lit, tables.dist);
}

void dynamic(state& s) {
    static constexpr unsigned char order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlen = static_cast<int>(bits(s, 5)) + 257;
    const int ndist = static_cast<int>(bits(s, 5)) + 1;
    const int ncode = static_cast<int>(bits(s, 4)) + 4;
    if (s.why != stop::none) return;
    if (nlen > 286 || ndist > max_dist_codes) {
        s.why = stop::bad;
        return;
    }
    short lengths[max_lit_codes + max_dist_codes] = {};
    for (int i = 0; i < ncode; ++i) lengths[order[i]] = static_cast<short>(bits(s, 3));
    if (s.why != stop::none) return;
    huffman lencode, lit, dist;
    if (!build(lencode, lengths, 19)) {
        s.why = stop::bad;
        return;
    }
    for (int i = 0; i < nlen + ndist;) {
        const int sym = decode(s, lencode);
        if (sym < 0) return;
        if (sym < 16) {
            lengths[i++] = static_cast<short>(sym);
            continue;
        }
        short value = 0;
        int repeat;
        if (sym == 16) {
            if (i == 0) {
                s.why = stop::bad;
                return;
            }
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(bits(s, 2));
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(bits(s, 3));
        } else {
            repeat = 11 + static_cast<int>(bits(s, 7));
        }
        if (s.why != stop::none) return;
        if (i + repeat > nlen + ndist) {
            s.why = stop::bad;
            return;
        }
        while (repeat--) lengths[i++] = value;
    }
    if (lengths[256] == 0 || !build(lit, lengths, nlen) || !build(dist, lengths + nlen, ndist)) {
        s.why = stop::bad;
        return;
    }
    codes(s, lit, dist);
}

}  // namespace

long long inflate_head(const unsigned char* in, std::size_t in_len, unsigned char* out, std::size_t out_cap) {
    state s;
    s.in = in;
    s.in_len = in_len;
    s.out = out;
    s.out_cap = out_cap;
    for (bool last = false; !last && s.why == stop::none;) {
        last = bits(s, 1) != 0;
        const unsigned type = bits(s, 2);
        if (s.why != stop::none) break;
        if (type == 0) stored(s);
        else if (type == 1) fixed(s);
        else if (type == 2) dynamic(s);
        else s.why = stop::bad;
    }
    return s.why == stop::bad ? -1 : static_cast<long long>(s.out_len);
}

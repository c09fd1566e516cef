// NSIS's bzip2 (bzip2/compress.c and decompress.c of the NSIS sources): the block layout of the
// published bzip2 format (the symbol map, the Huffman groups and their selectors, the
// move-to-front and run codes, the Burrows-Wheeler transform and the run-length stage), in
// NSIS's framing, with the 900 kB blocks of its only level.
#include "core/containers/nsis_bzip2.h"

#include <algorithm>
#include <cstring>

#include "core/spares.h"

namespace {

constexpr unsigned block_mark = 0x31;
constexpr unsigned end_mark = 0x17;
constexpr std::uint32_t max_block = 900000;
constexpr unsigned max_groups = 6;
constexpr unsigned group_size = 50;
// A block of max_block symbols needs no more selectors than this (2 + 900000 / 50).
constexpr std::uint32_t max_selectors = 18002;
constexpr unsigned max_code_length = 20;
constexpr unsigned max_alphabet = 258;
constexpr unsigned run_a = 0, run_b = 1;

}  // namespace

// The block tables, kept from one stream to the next: grown anew for every stream, each
// block's table was zeroed and fresh pages faulted in as it filled.
using table_spares = spare_pool<std::vector<std::uint32_t>, 16>;

nsis_bzip2::nsis_bzip2(input in) : in_(in), tt_(table_spares::shared().take()) {}

nsis_bzip2::~nsis_bzip2() { table_spares::shared().give(tt_); }

// The codes up to this long are looked up at once; longer ones are rare.
constexpr unsigned fast_bits = 10;

// A canonical Huffman code: the codes of each length are consecutive, in symbol order.
struct nsis_bzip2::huffman {
    unsigned count[max_code_length + 1];   // codes of each length
    unsigned symbols[max_alphabet];        // by length, then symbol
    std::uint16_t fast[1u << fast_bits];   // by the next fast_bits bits: length << 9 | symbol, 0 for a longer code
};

nsis_bzip2::result nsis_bzip2::bits(unsigned count, std::uint32_t* v) {
    while (bit_count_ < count) {
        if (at_ == have_) {
            const long long got = in_.read(in_.ctx, buf_, sizeof buf_);
            if (got < 0) return result::read_error;
            if (got == 0) return result::damaged;   // the stream ends inside a block
            at_ = 0;
            have_ = static_cast<std::size_t>(got);
        }
        bit_buffer_ = bit_buffer_ << 8 | buf_[at_++];
        bit_count_ += 8;
    }
    bit_count_ -= count;
    *v = static_cast<std::uint32_t>(bit_buffer_ >> bit_count_) & ((1u << count) - 1);
    return result::ok;
}

nsis_bzip2::result nsis_bzip2::symbol(const huffman& h, unsigned* sym) {
    // The longest code's bits at once where the data holds them (all but a block's last few
    // symbols), else bit by bit.
    while (bit_count_ <= 56) {
        if (at_ == have_) {
            const long long got = in_.read(in_.ctx, buf_, sizeof buf_);
            if (got < 0) return result::read_error;
            if (got == 0) break;
            at_ = 0;
            have_ = static_cast<std::size_t>(got);
        }
        bit_buffer_ = bit_buffer_ << 8 | buf_[at_++];
        bit_count_ += 8;
    }
    const bool ahead = bit_count_ >= max_code_length;
    const std::uint32_t window =
        ahead ? static_cast<std::uint32_t>(bit_buffer_ >> (bit_count_ - max_code_length)) & ((1u << max_code_length) - 1) : 0;
    if (ahead) {
        if (const std::uint16_t e = h.fast[window >> (max_code_length - fast_bits)]) {
            bit_count_ -= e >> 9;
            *sym = e & 0x1FF;
            return result::ok;
        }
    }
    std::uint32_t code = 0, first = 0;
    unsigned index = 0;
    for (unsigned len = 1; len <= max_code_length; ++len) {
        if (ahead) {
            code = window >> (max_code_length - len);
        } else {
            std::uint32_t bit = 0;
            if (const result r = bits(1, &bit); r != result::ok) return r;
            code = code << 1 | bit;
        }
        if (code - first < h.count[len]) {
            if (ahead) bit_count_ -= len;
            *sym = h.symbols[index + (code - first)];
            return result::ok;
        }
        index += h.count[len];
        first = (first + h.count[len]) << 1;
    }
    return result::damaged;
}

nsis_bzip2::result nsis_bzip2::next_block() {
    std::uint32_t v = 0;
#define TAKE(n, var)                                                \
    do {                                                            \
        if (const result r_ = bits((n), &(var)); r_ != result::ok) \
            return r_;                                              \
    } while (0)
    TAKE(8, v);
    if (v == end_mark) return result::end;
    if (v != block_mark) return result::damaged;
    std::uint32_t origin = 0, used16 = 0;
    TAKE(24, origin);

    // The bytes the block uses, in sixteen groups of sixteen.
    unsigned char byte_of[256];
    unsigned in_use = 0;
    TAKE(16, used16);
    for (unsigned i = 0; i < 16; ++i) {
        if (!(used16 & (0x8000u >> i))) continue;
        std::uint32_t used = 0;
        TAKE(16, used);
        for (unsigned j = 0; j < 16; ++j)
            if (used & (0x8000u >> j)) byte_of[in_use++] = static_cast<unsigned char>(i * 16 + j);
    }
    if (in_use == 0) return result::damaged;
    const unsigned alphabet = in_use + 2, end_of_block = in_use + 1;

    std::uint32_t groups = 0, selectors = 0;
    TAKE(3, groups);
    TAKE(15, selectors);
    if (groups < 2 || groups > max_groups || selectors == 0 || selectors > max_selectors) return result::damaged;
    std::vector<unsigned char> selector(selectors);
    unsigned char order[max_groups];
    for (unsigned g = 0; g < max_groups; ++g) order[g] = static_cast<unsigned char>(g);
    for (std::uint32_t s = 0; s < selectors; ++s) {
        unsigned j = 0;
        for (std::uint32_t bit = 1;;) {
            TAKE(1, bit);
            if (!bit) break;
            if (++j >= groups) return result::damaged;
        }
        const unsigned char g = order[j];
        std::memmove(order + 1, order, j);
        order[0] = g;
        selector[s] = g;
    }

    huffman tables[max_groups];
    for (std::uint32_t g = 0; g < groups; ++g) {
        unsigned char length[max_alphabet];
        std::uint32_t len = 0;
        TAKE(5, len);
        for (unsigned s = 0; s < alphabet; ++s) {
            for (std::uint32_t bit = 1;;) {
                if (len < 1 || len > max_code_length) return result::damaged;
                TAKE(1, bit);
                if (!bit) break;
                TAKE(1, bit);
                len = bit ? len - 1 : len + 1;
            }
            length[s] = static_cast<unsigned char>(len);
        }
        huffman& h = tables[g];
        std::memset(h.count, 0, sizeof h.count);
        for (unsigned s = 0; s < alphabet; ++s) ++h.count[length[s]];
        unsigned next[max_code_length + 1];
        for (unsigned l = 1, k = 0; l <= max_code_length; ++l) {
            next[l] = k;
            k += h.count[l];
        }
        for (unsigned s = 0; s < alphabet; ++s) h.symbols[next[length[s]]++] = s;
        std::memset(h.fast, 0, sizeof h.fast);
        for (std::uint32_t l = 1, first = 0, index = 0; l <= fast_bits; first = (first + h.count[l]) << 1, index += h.count[l], ++l)
            for (std::uint32_t i = 0; i < h.count[l] && first + i < (1u << l); ++i)
                for (std::uint32_t j = 0; j < 1u << (fast_bits - l); ++j)
                    h.fast[((first + i) << (fast_bits - l)) + j] = static_cast<std::uint16_t>(l << 9 | h.symbols[index + i]);
    }

    // The move-to-front values, runs of the front byte written in bijective base 2. The block's
    // room grows as it fills: most of a small file's blocks are far below the largest.
    const auto room = [this](std::uint32_t need) {
        if (need > tt_.size()) tt_.resize(std::min<std::size_t>(max_block, std::max<std::size_t>(need, 2 * tt_.size())));
    };
    unsigned char front[256];
    for (unsigned i = 0; i < 256; ++i) front[i] = static_cast<unsigned char>(i);
    std::uint32_t counts[256] = {};
    std::uint32_t n = 0, run = 0, weight = 1;
    for (std::uint32_t s = 0, left = 0;; --left) {
        if (left == 0) {
            if (s == selectors) return result::damaged;
            left = group_size;
            ++s;
        }
        unsigned sym = 0;
        if (const result r = symbol(tables[selector[s - 1]], &sym); r != result::ok) return r;
        if (sym == run_a || sym == run_b) {
            if (weight > max_block) return result::damaged;
            run += sym == run_a ? weight : 2 * weight;
            weight <<= 1;
            continue;
        }
        if (run > 0) {
            if (run > max_block - n) return result::damaged;
            const unsigned char b = byte_of[front[0]];
            counts[b] += run;
            room(n + run);
            for (; run > 0; --run) tt_[n++] = b;
            weight = 1;
        }
        if (sym == end_of_block) break;
        if (sym >= alphabet || n == max_block) return result::damaged;
        const unsigned at = sym - 1;
        const unsigned char f = front[at];
        std::memmove(front + 1, front, at);
        front[0] = f;
        const unsigned char b = byte_of[f];
        ++counts[b];
        room(n + 1);
        tt_[n++] = b;
    }
#undef TAKE
    if (origin >= n) return result::damaged;

    // The inverse transform: each entry links to the one that follows it in the data.
    std::uint32_t start[256];
    for (std::uint32_t i = 0, sum = 0; i < 256; ++i) {
        start[i] = sum;
        sum += counts[i];
    }
    for (std::uint32_t i = 0; i < n; ++i) tt_[start[tt_[i] & 0xFF]++] |= i << 8;
    position_ = tt_[origin] >> 8;
    block_size_ = n;
    used_ = 0;
    run_ = 0;
    return result::ok;
}

nsis_bzip2::result nsis_bzip2::read(unsigned char* out, std::size_t n, std::size_t* made) {
    *made = 0;
    while (*made < n) {
        if (copies_ > 0) {
            out[(*made)++] = last_;
            --copies_;
            continue;
        }
        if (used_ == block_size_) {
            if (ended_) break;
            const result r = next_block();
            if (r == result::end) {
                ended_ = true;
                break;
            }
            if (r != result::ok) return r;
            continue;
        }
        const std::uint32_t e = tt_[position_];
        const unsigned char c = static_cast<unsigned char>(e);
        position_ = e >> 8;
        ++used_;
        if (run_ == 4) {
            copies_ = c;
            run_ = 0;
            continue;
        }
        run_ = run_ > 0 && c == last_ ? run_ + 1 : 1;
        last_ = c;
        out[(*made)++] = c;
    }
    return *made > 0 || !ended_ ? result::ok : result::end;
}

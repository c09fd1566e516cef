// Canonical prefix codes built from their code lengths, as deflate, implode's Shannon-Fano
// trees and ARJ all define them: shorter codes first, and by symbol within a length.
#pragma once

#include <cstdint>
#include <cstring>

template <int Symbols>
class prefix_code {
public:
    static constexpr int max_bits = 16;
    // Codes this long or shorter are found by one look at the next bits; longer ones, rare
    // in real data, bit by bit.
    static constexpr int lookup_bits = 10;

    // From lengths[0, n) (0: the symbol has no code); lsb_first: the stream's bits come least
    // significant first (deflate, implode), else most significant first (ARJ). False when the
    // lengths over-subscribe the code; a code that leaves some bit strings unused is kept, and
    // such a string fails when decoded.
    bool build(const unsigned char* lengths, int n, bool lsb_first) {
        if (n > Symbols) return false;
        single_ = -1;
        lsb_ = lsb_first;
        std::memset(count_, 0, sizeof count_);
        for (int i = 0; i < n; ++i) {
            if (lengths[i] > max_bits) return false;
            ++count_[lengths[i]];
        }
        count_[0] = 0;
        int left = 1;
        for (int len = 1; len <= max_bits; ++len) {
            left = (left << 1) - count_[len];
            if (left < 0) return false;
        }
        std::uint16_t offset[max_bits + 2] = {};
        std::uint32_t next_code[max_bits + 1] = {};
        for (int len = 1; len <= max_bits; ++len) {
            offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count_[len]);
            next_code[len] = (next_code[len - 1] + count_[len - 1]) << 1;
        }
        std::memset(fast_, 0, sizeof fast_);
        for (int s = 0; s < n; ++s) {
            const int len = lengths[s];
            if (len == 0) continue;
            symbol_[offset[len]++] = static_cast<std::uint16_t>(s);
            const std::uint32_t code = next_code[len]++;
            if (len > lookup_bits) continue;
            const std::uint16_t entry = static_cast<std::uint16_t>(s << 5 | len);
            if (lsb_) {
                std::uint32_t r = 0;
                for (int i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
                for (std::uint32_t k = r; k < (1u << lookup_bits); k += 1u << len) fast_[k] = entry;
            } else {
                const std::uint32_t base = code << (lookup_bits - len);
                for (std::uint32_t k = 0; k < (1u << (lookup_bits - len)); ++k) fast_[base + k] = entry;
            }
        }
        return true;
    }

    // A code of one symbol that takes no bits (ARJ's tables that name a single symbol).
    void single(int symbol) { single_ = symbol; }

    // The next symbol, or -1 on a bit string the code does not hold. invert: the stream holds
    // every bit of its codes inverted (implode).
    template <class Bits>
    int decode(Bits& b, bool invert = false) const {
        if (single_ >= 0) return single_;
        const std::uint32_t flip = invert ? ~0u : 0u;
        const std::uint16_t e = fast_[(b.peek(lookup_bits) ^ flip) & ((1u << lookup_bits) - 1)];
        if (e & 31) {
            b.drop(e & 31);
            return e >> 5;
        }
        const std::uint32_t w = b.peek(max_bits) ^ flip;
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= max_bits; ++len) {
            code |= static_cast<int>((lsb_ ? w >> (len - 1) : w >> (max_bits - len)) & 1);
            const int count = count_[len];
            if (code - count < first) {
                b.drop(len);
                return symbol_[index + (code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::uint16_t count_[max_bits + 1];
    std::uint16_t symbol_[Symbols];         // by code, in canonical order
    std::uint16_t fast_[1 << lookup_bits];  // symbol << 5 | length; 0: look bit by bit
    int single_ = -1;
    bool lsb_ = true;
};

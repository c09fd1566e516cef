// ARJ's methods (arj's technote and its decoder's published layout): 1 to 3, LZ77 over a
// 26 KiB dictionary with Huffman codes sent block by block, and 4, "fastest", LZ77 with
// lengths and distances in codes of fixed widths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/formats/huffman.h"
#include "engine/formats/unpack.h"

// The longest distance a match of either kind reaches back (method 1's 26 624-byte dictionary,
// method 4's codes up to 15 872), rounded up to a power of two.
inline constexpr std::size_t arj_window = 32768;

// A file's `size` bytes, packed by `method` (1 to 4), from feed, made in window[0, window_size)
// (at least arj_window) a piece at a time. As imploded data, it ends with the size.
class arj_decoder final : public decoder {
public:
    arj_decoder(byte_feed in, unsigned char* window, std::size_t window_size, std::uint64_t size, int method);
    unpack_status next(const unsigned char** p, std::size_t* n) override;

private:
    static constexpr int char_codes = 510;   // 256 literals and the lengths 3 to 256
    static constexpr int position_codes = 17;
    static constexpr int length_codes = 19;   // the code of the literal and length code's lengths

    bool huffman_step();
    bool fastest_step();
    template <int N>
    bool read_lengths(prefix_code<N>& code, int count_bits, int zeros_after);
    bool read_char_lengths();
    unpack_status fault(unpack_status s);

    msb_bits bits_;
    out_window out_;
    std::uint64_t size_;
    int method_;
    std::uint32_t block_left_ = 0;   // codes left in the Huffman block
    std::uint32_t copy_left_ = 0;
    std::size_t copy_distance_ = 0;
    bool failed_ = false;
    unpack_status failure_ = unpack_status::bad;
    prefix_code<char_codes> chars_;
    prefix_code<position_codes> positions_;
    prefix_code<length_codes> lengths_;
};

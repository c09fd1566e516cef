// PKWARE's implode (APPNOTE 5.3.7, ZIP method 6), as PKZIP 1.x wrote it: a sliding dictionary
// of 4 or 8 KiB whose matches and, optionally, literals are coded by Shannon-Fano trees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/formats/huffman.h"
#include "engine/formats/unpack.h"

// The longest distance a match reaches back.
inline constexpr std::size_t implode_window = 8192;

// An imploded member's `size` bytes from feed, made in window[0, window_size) (at least
// implode_window) a piece at a time. flags: the member's general purpose flags, whose bit 1
// says the dictionary is 8 KiB (else 4) and bit 2 that literals are coded by a tree of their
// own (else stored as bytes). The data has no end of its own: it ends with the size.
class exploder final : public decoder {
public:
    exploder(byte_feed in, unsigned char* window, std::size_t window_size, std::uint64_t size, unsigned flags);
    unpack_status next(const unsigned char** p, std::size_t* n) override;

private:
    template <int N>
    bool read_tree(prefix_code<N>& tree);
    unpack_status fault(unpack_status s);

    lsb_bits bits_;
    out_window out_;
    std::uint64_t size_;
    bool big_, literal_tree_;
    bool started_ = false;   // the trees are read
    std::uint32_t copy_left_ = 0;
    std::uint32_t copy_distance_ = 0;
    bool failed_ = false;
    unpack_status failure_ = unpack_status::bad;
    prefix_code<256> literals_;
    prefix_code<64> lengths_, distances_;
};

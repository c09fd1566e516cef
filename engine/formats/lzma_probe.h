// Decoding the start of an LZMA stream (the format as the LZMA SDK documents it) to tell whether
// it is one: the range coder and the packets, with the bounds liblzma holds them to, as far as
// the bytes at hand and a small window of output go. What .lzma and lzip files carry.
#pragma once

#include <cstddef>
#include <cstdint>

struct lzma_props {
    unsigned lc, lp, pb;          // literal context and position bits, position bits: lc + lp <= 4, pb <= 4
    std::uint32_t dictionary;     // no match reaches further back
    std::uint64_t size;           // the uncompressed size, or unknown_size (then an end marker ends the stream)
};

inline constexpr std::uint64_t lzma_unknown_size = ~std::uint64_t{0};

// lc, lp and pb from the properties byte (lc + lp * 9 + pb * 45) into *out, with liblzma's bound
// lc + lp <= 4; false for a byte that names none.
bool lzma_decode_props(unsigned char byte, lzma_props* out);

enum class lzma_probe_end : unsigned char {
    corrupt,    // a packet no valid stream holds: a match before any output or beyond it, or a
                // range coder that cannot be
    running,    // no fault up to where the bytes at hand or the output window ended
    finished,   // the end marker, or the uncompressed size reached, with the range coder done
};

struct lzma_probe_result {
    lzma_probe_end end;
    std::size_t consumed;   // input bytes read: the stream's length when it finished
    std::size_t produced;   // bytes decoded
    std::uint32_t crc;      // their CRC-32 once finished, as lzip's trailer keeps it
};

// Output the probe decodes at most: what a few KiB of input make of text.
inline constexpr std::size_t lzma_probe_window = 16384;

// Decodes in[0, n), an LZMA stream's start (its first byte the range coder's zero), until the
// stream ends, a fault, the input's end or lzma_probe_window bytes of output.
lzma_probe_result lzma_probe(const unsigned char* in, std::size_t n, const lzma_props& props);

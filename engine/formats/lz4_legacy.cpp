// LZ4's legacy format (lz4 -l): the magic 02 21 4C 18, then blocks of at most 8 MiB of data
// each, compressed into at most LZ4_compressBound(8 MiB) bytes, each after its 4-byte size, up to
// the end of the data or the next frame. Blocks carry no checksum that could be checked without
// decompressing them: their sizes must lead to the frame's end.
#include "format_check.h"

namespace {

constexpr int blocks_followed = 8;
constexpr std::uint32_t legacy_magic = 0x184C2102;
constexpr std::uint32_t legacy_block_bound = (8u << 20) + (8u << 20) / 255 + 16;

// One 4-byte read per block size followed (8 at most) after the magic.
constexpr read_budget budget{8, 8 * 4};

// at: where the legacy magic, 02 21 4C 18, starts.
confidence lz4_legacy_confidence(format_reader& r, std::uint64_t at) {
    std::uint64_t pos = at + 4;
    for (int i = 0; i < blocks_followed; ++i) {
        if (i > 0 && pos == r.size()) return confidence::high;
        unsigned char b[4];
        if (!r.read(pos, b, sizeof b)) return confidence::low;
        const std::uint32_t size = le32(b);
        // A block's size equal to a frame's magic is the next frame; the sizes led to it.
        if (i > 0 && size == legacy_magic) return confidence::high;
        if (size == 0 || size > legacy_block_bound || !r.holds(pos + 4, size)) return confidence::low;
        pos += 4 + size;
    }
    return confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x02\x21\x4C\x18">, 0}};

}  // namespace

extern constinit const format_check lz4_legacy_check{"lz4_legacy", keys, budget, lz4_legacy_confidence,
                                                     key_rows::elsewhere};

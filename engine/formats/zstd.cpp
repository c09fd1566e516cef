// Zstandard (RFC 8878, 3.1.1): magic(4), the frame header descriptor (bit 3 reserved, zero),
// its optional window descriptor, dictionary ID and content size, then blocks, each with a
// 3-byte header: last-block bit, type (3 is reserved), size (at most 128 KiB). Blocks carry
// no checksum of their own, so the sizes must lead from block to block to the frame's end, and
// that end (with the 4-byte content checksum when the frame has one) to the end of the data
// or to another frame.
#include "format_check.h"

namespace {
constexpr int blocks_followed = 8;
constexpr std::uint32_t max_block = 128 * 1024;

// The frame header, one 3-byte read per block header followed (8 at most), and what follows
// the frame.
constexpr read_budget budget{10, 18 + 8 * 3 + 4};

// at: where the frame's magic starts.
confidence zstd_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[18];
    const long long got = r.read_some(at, h, sizeof h);
    if (got < 6) return confidence::low;
    const unsigned fhd = h[4];
    if (fhd & 0x08) return confidence::low;
    const bool single = fhd & 0x20, checksum = fhd & 0x04;
    static constexpr unsigned dict_bytes[] = {0, 1, 2, 4};
    const unsigned content_bytes = fhd >> 6 == 0 ? (single ? 1 : 0) : 1u << (fhd >> 6);
    const std::size_t header = 5 + (single ? 0 : 1) + dict_bytes[fhd & 3] + content_bytes;
    if (header > static_cast<std::size_t>(got) || !r.holds(at, header)) return confidence::low;

    std::uint64_t pos = at + header;
    for (int i = 0; i < blocks_followed; ++i) {
        unsigned char b[3];
        if (!r.read(pos, b, sizeof b)) return confidence::low;
        const std::uint32_t v = b[0] | b[1] << 8 | static_cast<std::uint32_t>(b[2]) << 16;
        const unsigned type = v >> 1 & 3;
        const std::uint32_t size = type == 1 ? 1 : v >> 3;   // an RLE block stores one byte
        if (type == 3 || (v >> 3) > max_block || !r.holds(pos + 3, size)) return confidence::low;
        pos += 3 + size;
        if (v & 1) {
            if (checksum) pos += 4;
            if (pos == r.size()) return confidence::high;
            unsigned char m[4];
            if (!r.read(pos, m, sizeof m)) return confidence::low;
            // Another frame, or a skippable one.
            const std::uint32_t magic = le32(m);
            return magic == 0xFD2FB528 || (magic & 0xFFFFFFF0) == 0x184D2A50 ? confidence::high : confidence::low;
        }
    }
    return confidence::low;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x28\xB5\x2F\xFD">, 0}};

}  // namespace

extern constinit const format_check zstd_check{"zstd", keys, budget, zstd_confidence, key_rows::elsewhere};

// bzip2 (bzip2's format as its sources write it): "BZh", the block size '1' to '9', then a
// block (magic 0x314159265359) or the end of the stream (0x177245385090 and the stream's
// CRC-32, then zero bits to the byte). Blocks are bit-aligned, so the end marker is found by
// its padding: the stream is whole when the marker ends the data.
#include "format_check.h"

namespace {

constexpr std::uint64_t block_magic = 0x314159265359, end_magic = 0x177245385090;

// The 48 bits of p starting at bit `bit` (most significant first).
std::uint64_t bits48(const unsigned char* p, unsigned bit) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < 48; ++i, ++bit) v = v << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
}

// The header with the first block's magic; the last 11 bytes of the data.
constexpr read_budget budget{2, 10 + 11};

// at: where "BZh" starts.
confidence bzip2_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[10];
    if (!r.read(at, h, sizeof h) || h[3] < '1' || h[3] > '9') return confidence::low;
    const std::uint64_t first = bits48(h + 4, 0);
    if (first != block_magic && first != end_magic) return confidence::low;
    // Marker (48 bits), CRC (32) and 0 to 7 bits of padding end the data: its last 10 or 11 bytes.
    unsigned char t[11];
    if (!r.holds(at, 14) || r.size() - at < 14) return confidence::medium;
    const std::size_t n = r.size() - at >= 15 ? 11 : 10;
    if (!r.read(r.size() - n, t, n)) return confidence::medium;
    for (unsigned pad = 0; pad < 8; ++pad) {
        const unsigned total = static_cast<unsigned>(n) * 8;
        if (total < 80 + pad) break;
        const unsigned start = total - 80 - pad;
        if (bits48(t, start) == end_magic && (t[n - 1] & ((1u << pad) - 1)) == 0) return confidence::high;
    }
    return confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x42\x5A\x68">, 0}};

}  // namespace

extern constinit const format_check bzip2_check{"bzip2", keys, budget, bzip2_confidence, key_rows::builtin};

// LZ4 ("LZ4 Frame Format Description" 1.6.x): magic(4), FLG (version 01 in bits 7-6, bit 1
// reserved), BD (block maximum size 4 to 7 in bits 6-4, the other bits reserved), the content size
// (8) and the dictionary ID (4) when FLG says, and HC, the second byte of the xxHash32 of the
// descriptor from FLG on. Blocks follow, each a 4-byte size (the top bit: stored uncompressed)
// no larger than the maximum, its data and, with FLG bit 4, a 4-byte checksum; a size of 0 ends
// the frame, then the content checksum with FLG bit 2. Blocks carry no checksum that could be
// checked without decompressing them: their sizes must lead to the frame's end.
#include "format_check.h"

namespace {

constexpr int blocks_followed = 8;
constexpr std::uint32_t legacy_magic = 0x184C2102, frame_magic = 0x184D2204, zstd_magic = 0xFD2FB528;

std::uint32_t rotl(std::uint32_t v, int n) { return v << n | v >> (32 - n); }

// xxHash32 with seed 0 of fewer than 16 bytes (the frame descriptor has 15 at most).
std::uint32_t xxh32_short(const unsigned char* p, std::size_t n) {
    constexpr std::uint32_t p1 = 0x9E3779B1, p2 = 0x85EBCA77, p3 = 0xC2B2AE3D, p4 = 0x27D4EB2F, p5 = 0x165667B1;
    std::uint32_t h = p5 + static_cast<std::uint32_t>(n);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) h = rotl(h + le32(p + i) * p3, 17) * p4;
    for (; i < n; ++i) h = rotl(h + p[i] * p5, 11) * p1;
    h ^= h >> 15;
    h *= p2;
    h ^= h >> 13;
    h *= p3;
    return h ^ (h >> 16);
}

// Whether a frame of LZ4 or Zstandard, or a skippable one, starts at pos.
bool frame_at(format_reader& r, std::uint64_t pos) {
    unsigned char m[4];
    if (!r.read(pos, m, sizeof m)) return false;
    const std::uint32_t magic = le32(m);
    return magic == frame_magic || magic == legacy_magic || magic == zstd_magic || (magic & 0xFFFFFFF0) == 0x184D2A50;
}

// The frame header (19 bytes at most), one 4-byte read per block size followed (8 at most), and
// what follows the frame.
constexpr read_budget budget{10, 19 + 8 * 4 + 4};

// at: where the frame's magic, 04 22 4D 18, starts.
confidence lz4_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[19];
    const long long got = r.read_some(at, h, sizeof h);
    if (got < 7) return confidence::low;
    const unsigned flg = h[4], bd = h[5];
    if (flg >> 6 != 1 || (flg & 0x02) || (bd & 0x8F) || (bd >> 4) < 4) return confidence::low;
    const std::size_t descriptor = 2 + (flg & 0x08 ? 8 : 0) + (flg & 0x01 ? 4 : 0);
    if (4 + descriptor + 1 > static_cast<std::size_t>(got) ||
        ((xxh32_short(h + 4, descriptor) >> 8) & 0xFF) != h[4 + descriptor])
        return confidence::low;

    const std::uint32_t largest = 1u << (2 * (bd >> 4) + 8);   // 64 KiB to 4 MiB
    const bool block_sums = flg & 0x10, content_sum = flg & 0x04;
    std::uint64_t pos = at + 4 + descriptor + 1;
    for (int i = 0; i < blocks_followed; ++i) {
        unsigned char b[4];
        if (!r.read(pos, b, sizeof b)) return confidence::medium;
        const std::uint32_t size = le32(b) & 0x7FFFFFFF;
        pos += 4;
        if (le32(b) == 0) {
            if (content_sum) pos += 4;
            return pos == r.size() || frame_at(r, pos) ? confidence::high : confidence::medium;
        }
        if (size > largest || !r.holds(pos, size + (block_sums ? 4 : 0))) return confidence::medium;
        pos += size + (block_sums ? 4 : 0);
    }
    return confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x04\x22\x4D\x18">, 0}};

}  // namespace

extern constinit const format_check lz4_check{"lz4", keys, budget, lz4_confidence, key_rows::elsewhere};

// lzop (its sources, p_lzo.c and lzop.h): after the magic, version, library version, from
// version 0.940 on the version needed, the method, from 0.940 the level, flags, the filter
// when flag 0x800 says so, mode, mtime (a second half from 0.940), the name with its length,
// then the Adler-32 (CRC-32 with flag 0x1000) of every header byte after the magic.
#include "format_check.h"

namespace {
constexpr std::uint32_t has_filter = 0x800, crc_checked = 0x1000;

// The header's fixed fields, then the header with its name (at most 255 bytes) and checksum.
constexpr read_budget budget{2, 9 + 34 + 9 + 34 + 255 + 4};

// at: where the nine magic bytes start.
confidence lzop_confidence(format_reader& r, std::uint64_t at) {
    // The fixed fields first (34 bytes at most), then with them the name and the checksum.
    unsigned char h[9 + 34 + 255 + 4];
    long long got = r.read_some(at, h, 9 + 34);
    if (got < 9 + 16) return confidence::low;
    std::size_t n = static_cast<std::size_t>(got);
    const unsigned version = be16(h + 9);
    const bool newer = version >= 0x0940;
    std::size_t pos = 13 + (newer ? 2 : 0);
    const unsigned method = h[pos];
    pos += newer ? 2 : 1;
    const std::uint32_t flags = be32(h + pos);
    pos += 4 + (flags & has_filter ? 4 : 0) + 8 + (newer ? 4 : 0);
    // Versions 0.9 to 1.x; methods LZO1X-1, LZO1X-1(15) and LZO1X-999.
    if (version < 0x0900 || version >= 0x2000 || method < 1 || method > 3 || pos >= n) return confidence::low;
    const std::size_t name = h[pos];
    got = r.read_some(at, h, pos + 1 + name + 4);
    if (got < 0) return confidence::low;
    n = static_cast<std::size_t>(got);
    pos += 1 + name;
    // Without its checksum the header holds too few bits to say more than the signature.
    if (pos + 4 > n) return confidence::low;
    const std::uint32_t sum = flags & crc_checked ? crc32(h + 9, pos - 9) : adler32(h + 9, pos - 9);
    return sum == be32(h + pos) ? confidence::high : confidence::low;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x89\x4C\x5A\x4F\x00\x0D\x0A\x1A\x0A">, 0}};

}  // namespace

extern constinit const format_check lzop_check{"lzop", keys, budget, lzop_confidence, key_rows::builtin};

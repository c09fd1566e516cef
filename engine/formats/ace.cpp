// ACE (the archiver's technote, ACE 2.0): HEAD_CRC(2) HEAD_SIZE(2), then HEAD_SIZE bytes:
// HEAD_TYPE 0, HEAD_FLAGS(2), "**ACE**", VER_EXTRACT, VER_CREATED, HOST_CREATED, VOLUME_NUM,
// TIME_CREATED(4), RESERVED(8), ... HEAD_CRC is the low half of a CRC-32 over those bytes
// that, unlike zip's, is not inverted at the end.
#include "format_check.h"

namespace {
constexpr std::size_t cap = 1024;
constexpr std::size_t least = 26;   // HEAD_TYPE to the reserved bytes

// The main header's CRC and size, then up to 1 KiB of it with them.
constexpr read_budget budget{2, 4 + 4 + 1024};

// at: where "**ACE**" stands, seven bytes into the main header.
confidence ace_confidence(format_reader& r, std::uint64_t at) {
    if (at < 7) return confidence::low;
    unsigned char h[4 + cap];
    if (!r.read(at - 7, h, 4)) return confidence::low;
    const std::size_t size = le16(h + 2);
    const long long got = r.read_some(at - 7, h, 4 + (size < cap ? size : cap));
    if (got < static_cast<long long>(4 + least)) return confidence::low;
    // Versions 1.0 and 2.0 of the format; hosts 0 (MS-DOS) to 11 (Win32 and the rest).
    if (h[4] != 0 || size < least || h[14] < 10 || h[14] > 20 || h[16] > 11) return confidence::low;
    if (4 + size > static_cast<std::size_t>(got)) return confidence::medium;
    return (~crc32(h + 4, size) & 0xFFFF) == le16(h) ? confidence::high : confidence::medium;
}

constexpr check_key keys[] = {{7, sigdb::sig<"\x2A\x2A\x41\x43\x45\x2A\x2A">, 0}};

}  // namespace

extern constinit const format_check ace_check{"ace", keys, budget, ace_confidence, key_rows::builtin};

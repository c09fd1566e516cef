// gzip (RFC 1952, 2.3): ID1 ID2 CM FLG MTIME(4) XFL OS, then FEXTRA, FNAME, FCOMMENT as FLG says,
// and with FHCRC the low half of the CRC-32 of every header byte before it.
#include "format_check.h"

#include <cstring>
#include <initializer_list>

namespace {
constexpr unsigned fhcrc = 2, fextra = 4, fname = 8, fcomment = 16;
constexpr std::size_t cap = 1024;

// The fixed header, and with FHCRC its optional fields up to the header CRC.
constexpr read_budget budget{2, 10 + 1024};

// at: where 1F 8B starts.
confidence gzip_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[cap];
    if (!r.read(at, h, 10)) return confidence::low;
    const unsigned flags = h[3];
    // Deflate, no reserved flag, XFL as compressors write it, a known system or 255 (unknown).
    if (h[2] != 8 || (flags & 0xE0) != 0 || (h[8] != 0 && h[8] != 2 && h[8] != 4) || (h[9] > 13 && h[9] != 255))
        return confidence::low;
    if ((flags & fhcrc) == 0) return confidence::medium;
    const long long got = r.read_some(at, h, sizeof h);
    if (got < 12) return confidence::medium;
    const std::size_t n = static_cast<std::size_t>(got);
    std::size_t pos = 10;
    if (flags & fextra) {
        if (n < pos + 2) return confidence::medium;
        pos += 2 + le16(h + pos);
    }
    for (unsigned text : {fname, fcomment}) {
        if ((flags & text) == 0) continue;
        if (pos >= n) return confidence::medium;
        const void* nul = std::memchr(h + pos, 0, n - pos);
        if (!nul) return confidence::medium;
        pos = static_cast<const unsigned char*>(nul) - h + 1;
    }
    if (pos + 2 > n) return confidence::medium;
    return (crc32(h, pos) & 0xFFFF) == le16(h + pos) ? confidence::high : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x1F\x8B">, 0}};

}  // namespace

extern constinit const format_check gzip_check{"gzip", keys, budget, gzip_confidence, key_rows::builtin};

// RAR 1.5 to 4 (TECHNOTE.TXT of RAR 4: marker block, then the archive header, type 0x73, whose
// HEAD_CRC is the low half of the CRC-32 of its bytes from HEAD_TYPE on) and RAR 5 ("RAR 5.0
// archive format": the marker, then the main archive header, type 1, after its CRC-32; where
// the headers are encrypted, the archive encryption header, type 4, stands first in the clear).
#include "rar.h"

#include "format_check.h"

namespace {

constexpr std::size_t header_cap = 256;
// The marker and the main header (RAR 4: at most 256 bytes; RAR 5: its size and type fit too).
constexpr read_budget budget{1, 8 + header_cap};

// A RAR 5 variable-length integer at p[*i, n): seven bits a byte, at most ten bytes.
bool vint(const unsigned char* p, std::size_t n, std::size_t* i, std::uint64_t* v) {
    *v = 0;
    for (unsigned shift = 0; shift < 70 && *i < n; shift += 7) {
        const unsigned char b = p[(*i)++];
        *v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

confidence rar4(const unsigned char* h, std::size_t n) {
    // HEAD_CRC(2) HEAD_TYPE(1) HEAD_FLAGS(2) HEAD_SIZE(2) RESERVED1(2) RESERVED2(4), after the 7-byte marker.
    if (n < 20 || h[9] != 0x73) return confidence::low;
    const std::size_t size = le16(h + 12);
    if (size < 13) return confidence::low;
    if (7 + size > n) return confidence::medium;
    return (crc32(h + 9, size - 2) & 0xFFFF) == le16(h + 7) ? confidence::high : confidence::medium;
}

confidence rar5(const unsigned char* h, std::size_t n) {
    // CRC32(4) over the size field and the header; size (vint); type (vint) 1 for the main header,
    // 4 for the encryption header.
    std::size_t i = 12;
    std::uint64_t size = 0, type = 0;
    if (!vint(h, n, &i, &size)) return confidence::low;
    const std::size_t start = i;
    if (size == 0 || !vint(h, n, &i, &type) || (type != 1 && type != 4)) return confidence::low;
    if (size > n - start) return confidence::medium;
    return crc32(h + 12, start - 12 + static_cast<std::size_t>(size)) == le32(h + 8) ? confidence::high
                                                                                    : confidence::medium;
}

}  // namespace

confidence rar_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[8 + header_cap];
    const long long got = r.read_some(at, h, sizeof h);
    if (got < 8) return confidence::low;
    const std::size_t n = static_cast<std::size_t>(got);
    if (h[4] != 0x1A || h[5] != 0x07) return confidence::low;
    if (h[6] == 0x00) return rar4(h, n);
    if (h[6] == 0x01 && h[7] == 0x00) return rar5(h, n);
    return confidence::low;
}

namespace {

constexpr check_key keys[] = {{0, sigdb::sig<"\x52\x61\x72\x21">, 0}};

}  // namespace

extern constinit const format_check rar_check{"rar", keys, budget, rar_confidence, key_rows::builtin};

// xz ("The .xz File Format" 1.1.0, 2.1.1): magic(6), stream flags(2): a zero byte and the check
// type in the low nibble, then the CRC-32 of those two bytes.
#include "format_check.h"

namespace {

constexpr read_budget budget{1, 12};

// at: where FD "7zXZ" 00 starts.
confidence xz_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[12];
    if (!r.read(at, h, sizeof h)) return confidence::low;
    if (h[6] != 0 || (h[7] & 0xF0) != 0) return confidence::low;
    return crc32(h + 6, 2) == le32(h + 8) ? confidence::high : confidence::low;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\xFD\x37\x7A\x58\x5A\x00">, 0}};

}  // namespace

extern constinit const format_check xz_check{"xz", keys, budget, xz_confidence, key_rows::elsewhere};

// xz ("The .xz File Format" 1.1.0, 2.1.1): magic(6), stream flags(2): a zero byte and the check
// type in the low nibble, then the CRC-32 of those two bytes.
#include "xz.h"

confidence xz_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[12];
    if (!r.read(at, h, sizeof h)) return confidence::low;
    if (h[6] != 0 || (h[7] & 0xF0) != 0) return confidence::low;
    return crc32(h + 6, 2) == le32(h + 8) ? confidence::high : confidence::low;
}

// ARJ (arj's technote): 60 EA, the basic header size (at most 2600), the basic header
// (first_hdr_size, versions, host OS, flags, security version, file type 2 for the main
// header, ...), then the CRC-32 of the basic header.
#include "arj.h"

namespace {
constexpr std::size_t max_header = 2600;
}

confidence arj_confidence(format_reader& r, std::uint64_t at) {
    unsigned char start[4];
    if (!r.read(at, start, sizeof start)) return confidence::low;
    const std::size_t size = le16(start + 2), whole = 4 + size + 4;
    if (size < 30 || size > max_header || !r.holds(at, 4 + 30)) return confidence::low;
    // The header and its CRC, or as much of them as the data holds.
    const std::size_t n = r.size() - at < whole ? static_cast<std::size_t>(r.size() - at) : whole;
    const unsigned char* h = r.view(at, n);
    // The fixed part is 30 bytes and lies inside the header; host 0 to 11; type 2.
    if (!h || h[4] < 30 || h[4] > size || h[7] > 11 || h[10] != 2) return confidence::low;
    if (n < whole) return confidence::medium;
    return crc32(h + 4, size) == le32(h + 4 + size) ? confidence::high : confidence::medium;
}

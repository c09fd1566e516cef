// ZPAQ ("The ZPAQ Open Standard Format for Highly Compressed Data - Level 2", section 4): a
// block is "zPQ", the level (1 or 2), 1, then hsize (16 bits) and the header it counts: hh, hm,
// ph, pm (each at most 32), the count n of components, n components whose types (1 to 9) fix
// their lengths, a 0 ending them, the HCOMP code and a 0 ending it. A segment follows: 1, its
// file name and comment each ended by 0, then a reserved 0. The SHA-1 at a segment's end is of
// the decompressed data, which this does not make: medium at most.
#include "format_check.h"

namespace {

constexpr std::size_t cap = 1024, model_at = 7;   // "zPQ", level, 1, hsize
// The length of each component type, from CONS (1) to SSE (9).
constexpr unsigned char component_size[10] = {0, 2, 3, 2, 3, 4, 6, 6, 3, 5};

// The block header (its model at most 1 KiB) and the segment's start.
constexpr read_budget budget{1, 1024};

// at: where "zPQ" starts (after the locator tag, when there is one).
confidence zpaq_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[cap];
    const long long got = r.read_some(at, h, sizeof h);
    if (got < static_cast<long long>(model_at + 6)) return confidence::low;
    const std::size_t n = static_cast<std::size_t>(got), hsize = le16(h + 5);
    if ((h[3] != 1 && h[3] != 2) || h[4] != 1 || h[7] > 32 || h[8] > 32 || h[9] > 32 || h[10] > 32)
        return confidence::low;
    const std::size_t end = model_at + hsize;   // the segment's first byte
    if (hsize < 7 || end + 2 > n) return confidence::low;
    std::size_t pos = model_at + 5;
    for (unsigned i = 0; i < h[11]; ++i) {
        if (pos >= end || h[pos] < 1 || h[pos] > 9) return confidence::low;
        pos += component_size[h[pos]];
    }
    if (pos >= end || h[pos] != 0 || h[end - 1] != 0 || h[end] != 1) return confidence::low;
    // The file name: text up to its 0.
    for (pos = end + 1; pos < n && h[pos] != 0; ++pos)
        if (h[pos] < 0x20) return confidence::low;
    return pos < n ? confidence::medium : confidence::low;
}

using sigdb::sig;

constexpr check_key keys[] = {
    {0, sig<"\x37\x6B\x53\x74\xA0\x31\x83\xD3\x8C\xB2\x28\xB0\xD3\x7A\x50\x51">, 13},   // the locator tag, then "zPQ"
    {0, sig<"\x7A\x50\x51\x02\x01">, 0},
    {0, sig<"\x7A\x50\x51\x01\x01">, 0},
};

}  // namespace

extern constinit const format_check zpaq_check{"zpaq", keys, budget, zpaq_confidence, key_rows::elsewhere};

// ISO 9660 (ECMA-119, 8.4 and 9.1): the volume descriptor set starts at sector 16 of 2048 bytes;
// the primary descriptor (type 1, version 1) keeps its sizes both little- and big-endian, and
// its root directory record names the extent whose first record, ".", names that extent again.
#include "format_check.h"

#include <cstring>

namespace {

constexpr std::size_t sector = 2048, looked_at = 4;

// A both-byte-order field of 2n bytes: the little-endian half, or -1 when the halves differ.
long long both32(const unsigned char* p) { return le32(p) == be32(p + 4) ? static_cast<long long>(le32(p)) : -1; }
long long both16(const unsigned char* p) { return le16(p) == be16(p + 2) ? static_cast<long long>(le16(p)) : -1; }

// Sectors 16 to 19 of the descriptor set, then the root directory's first record.
constexpr read_budget budget{2, 4 * 2048 + 34};

// at: where "CD001" stands, one byte into sector 16.
confidence iso9660_confidence(format_reader& r, std::uint64_t at) {
    if (at < 1 + 16 * sector) return confidence::low;
    const std::uint64_t start = at - 1 - 16 * sector;
    // The first sectors of the set, as many of them as the data holds.
    if (!r.holds(at - 1, sector)) return confidence::low;
    const std::uint64_t left = (r.size() - (at - 1)) / sector;
    const std::size_t sectors = left < looked_at ? static_cast<std::size_t>(left) : looked_at;
    const unsigned char* set = r.view(at - 1, sectors * sector);
    if (!set) return confidence::low;
    // The primary descriptor among them (a boot record may come first).
    const unsigned char* d = nullptr;
    for (std::size_t i = 0; i < sectors; ++i) {
        const unsigned char* s = set + i * sector;
        if (std::memcmp(s + 1, set + 1, 5) != 0 || s[0] == 255) break;
        if (s[0] == 1) {
            d = s;
            break;
        }
    }
    if (!d || d[6] != 1 || d[7] != 0) return confidence::low;
    const long long blocks = both32(d + 80), block_size = both16(d + 128), root_extent = both32(d + 158);
    if (blocks < 0 || both16(d + 120) < 0 || both16(d + 124) < 0 || both32(d + 132) < 0 || root_extent < 0 ||
        (block_size != 2048 && block_size != 1024 && block_size != 512) || d[156] != 34)
        return confidence::low;
    unsigned char dot[34];
    const std::uint64_t root = start + static_cast<std::uint64_t>(root_extent) * static_cast<std::uint64_t>(block_size);
    if (!r.read(root, dot, sizeof dot)) return confidence::medium;
    return dot[0] >= 34 && both32(dot + 2) == root_extent && (dot[25] & 2) != 0 && dot[32] == 1 && dot[33] == 0
               ? confidence::high
               : confidence::medium;
}

constexpr check_key keys[] = {{32769, sigdb::sig<"\x43\x44\x30\x30\x31">, 0}};

}  // namespace

extern constinit const format_check iso9660_check{"iso9660", keys, budget, iso9660_confidence, key_rows::elsewhere};

// HA archives (Harri Hirvola's HA 0.98 and 0.999, as the file format lists describe them): "HA"
// and the number of files (16 bits, little-endian); then each file: a byte of version (high
// nibble) and method (low: 0 stored, 1 ASC, 2 HSC, 14 a directory, 15 special), the packed and
// original sizes, the CRC-32 of its data, its time, its path and its name each ending in a NUL,
// the length of a machine-specific block and the block, and then its data. The CRC covers the
// data, which a check does not decode: the headers agreeing where the sizes say gives high.
#include "format_check.h"

namespace {

constexpr std::size_t fixed = 17, entry_cap = 4 + 2 * 256 + 256, walked = 3;

// The archive's header, then each of the first three files' headers, at most 785 bytes each.
constexpr read_budget budget{1 + walked, 4 + walked * entry_cap};

// Where the header at `at` ends and its file's data with it, or 0 when it is none.
std::uint64_t entry_end(format_reader& r, std::uint64_t at) {
    unsigned char e[entry_cap];
    const long long got = r.read_some(at, e, sizeof e);
    if (got < static_cast<long long>(fixed)) return 0;
    const unsigned method = e[0] & 0x0F;
    if (method > 2 && method != 14 && method != 15) return 0;
    const std::uint32_t packed = le32(e + 1), original = le32(e + 5);
    // Stored data is as long as the file; a directory has none.
    if ((method == 0 && packed != original) || (method == 14 && (packed != 0 || original != 0))) return 0;
    std::size_t i = fixed;
    for (int part = 0; part < 2; ++part) {   // the path, then the name
        const std::size_t start = i;
        while (i < static_cast<std::size_t>(got) && i - start < 256 && e[i] != 0) {
            if (e[i] < 0x20) return 0;
            ++i;
        }
        if (i >= static_cast<std::size_t>(got) || e[i] != 0) return 0;
        ++i;
    }
    if (i >= static_cast<std::size_t>(got) || i + 1 + e[i] > static_cast<std::size_t>(got)) return 0;
    const std::uint64_t end = at + i + 1 + e[i] + packed;
    return r.holds(at, end - at) ? end : 0;
}

// at: where "HA" starts.
confidence ha_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[4];
    if (!r.read(at, h, sizeof h)) return confidence::low;
    const unsigned count = le16(h + 2);
    if (count == 0) return confidence::low;
    std::uint64_t next = entry_end(r, at + 4);
    if (next == 0) return confidence::low;
    // The next headers where the sizes say, or the last file's data ending the archive.
    for (unsigned n = 1; n < count && n < walked; ++n) {
        next = entry_end(r, next);
        if (next == 0) return confidence::medium;
    }
    return count > walked || next == r.size() ? confidence::high : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x48\x41">, 0}};

}  // namespace

extern constinit const format_check ha_check{"ha", keys, budget, ha_confidence, key_rows::builtin};

// LHA headers (the LHa for UNIX header documents, levels 0 to 2): the method at byte 2,
// compressed size at 7, the level at 20. Levels 0 and 1 start with their size and an 8-bit sum
// of the header's bytes; level 2 starts with its total size and keeps the CRC-16 of the whole
// header (that field taken as zero) in its common extended header, type 0. The next header,
// or the 0 byte that ends the archive, follows the data; its place is where the two
// structures must agree.
#include "lha.h"

namespace {

constexpr std::size_t cap = 1024;

struct header {
    bool sound;              // its own sum or CRC holds
    std::uint64_t next;      // where the next header starts
};

// The header starting at h[0, n) of a file; false when its fields do not hold.
bool read_header(const unsigned char* h, std::size_t n, std::uint64_t start, header* out) {
    if (n < 24 || h[2] != '-' || h[6] != '-') return false;
    const std::uint64_t packed = le32(h + 7);
    const unsigned level = h[20];
    if (level <= 1) {
        const std::size_t size = h[0] + std::size_t{2};
        if (size < 24 || size < 22 + std::size_t{h[21]} || size > n) return false;
        unsigned sum = 0;
        for (std::size_t i = 2; i < size; ++i) sum += h[i];
        *out = {(sum & 0xFF) == h[1], start + size + packed};
        return true;
    }
    if (level != 2) return false;
    const std::size_t size = le16(h);
    if (size < 26 || h[19] != 0x20 || size > n) return false;
    // The extended headers from byte 26: type, data, then the size of the next one; each step
    // moves on inside the header.
    bool sound = false;
    static constexpr unsigned char zero[2] = {0, 0};
    for (std::size_t pos = 26, len = le16(h + 24); len != 0; len = le16(h + pos - 2)) {
        if (len < 3 || len > size - pos) return false;
        const std::size_t crc_at = pos + 1;
        if (h[pos] == 0 && len >= 5)
            sound = crc16(h + crc_at + 2, size - crc_at - 2, crc16(zero, 2, crc16(h, crc_at))) == le16(h + crc_at);
        pos += len;
    }
    *out = {sound, start + size + packed};
    return true;
}

}  // namespace

confidence lha_confidence(format_reader& r, std::uint64_t at) {
    if (at < 2) return confidence::low;
    const std::uint64_t start = at - 2;
    unsigned char h[cap];
    // Its size first: one byte and the two before the method (levels 0 and 1), or the first two (level 2).
    if (!r.read(start, h, 24)) return confidence::low;
    const std::size_t size = h[20] == 2 ? le16(h) : h[0] + std::size_t{2};
    const long long got = r.read_some(start, h, size < cap ? size : cap);
    header first{};
    if (got < 0 || !read_header(h, static_cast<std::size_t>(got), start, &first)) return confidence::low;
    if (!r.holds(0, first.next)) return confidence::low;
    if (!first.sound) return confidence::medium;
    unsigned char next[24];
    const long long n = r.read_some(first.next, next, sizeof next);
    if (n == 1 && next[0] == 0) return confidence::high;   // the end of the archive ends the data
    // Another header, its method and level, whose data lies inside the file too.
    if (n != sizeof next || next[2] != '-' || next[3] != 'l' || next[6] != '-' || next[20] > 2) return confidence::medium;
    const std::uint64_t next_size = next[20] == 2 ? le16(next) : next[0] + std::uint64_t{2};
    return r.holds(first.next, next_size + le32(next + 7)) ? confidence::high : confidence::medium;
}

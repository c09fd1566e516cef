// LHA headers (the LHa for UNIX header documents, levels 0 to 3): the method at byte 2,
// compressed size at 7, the level at 20. Levels 0 and 1 start with their size and an 8-bit sum
// of the header's bytes; levels 2 and 3 give their total size (level 3 in 32 bits, at 24) and
// keep the CRC-16 of the whole header (that field taken as zero) in its common extended header,
// type 0. The next header,
// or the 0 byte that ends the archive, follows the data; its place is where the two
// structures must agree.
#include "format_check.h"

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
    // Level 2 gives the first extended header's size at 24, in 16 bits; level 3 (its first word
    // 4, the width of its counts) the header's size at 24 and that of the first extended
    // header at 28, in 32 bits.
    if (level != 2 && level != 3) return false;
    const std::size_t word = level == 3 ? 4 : 2, first = level == 3 ? 32 : 26;
    if (level == 3 && (n < 28 || le16(h) != 4)) return false;
    auto count = [&](std::size_t at) -> std::size_t { return word == 4 ? le32(h + at) : le16(h + at); };
    const std::size_t size = level == 3 ? count(24) : count(0);
    if (size < first || h[19] != 0x20 || size > n) return false;
    // The extended headers: type, data, then the size of the next one; each step moves on
    // inside the header.
    bool sound = false;
    static constexpr unsigned char zero[2] = {0, 0};
    for (std::size_t pos = first, len = count(first - word); len != 0; len = count(pos - word)) {
        if (len < 1 + word || len > size - pos) return false;
        const std::size_t crc_at = pos + 1;
        if (h[pos] == 0 && len >= 3 + word)
            sound = crc16(h + crc_at + 2, size - crc_at - 2, crc16(zero, 2, crc16(h, crc_at))) == le16(h + crc_at);
        pos += len;
    }
    *out = {sound, start + size + packed};
    return true;
}

// The start of the first header, the header (1 KiB at most), then the start of the next one.
constexpr read_budget budget{3, 28 + 1024 + 28};

// at: where the method ("-lh5-", ...) stands, two bytes into the header.
confidence lha_confidence(format_reader& r, std::uint64_t at) {
    if (at < 2) return confidence::low;
    const std::uint64_t start = at - 2;
    unsigned char h[cap];
    // Its size first: one byte and the two before the method (levels 0 and 1), the first two
    // (level 2) or four bytes at 24 (level 3).
    const long long head = r.read_some(start, h, 28);
    if (head < 24 || (h[20] == 3 && head < 28)) return confidence::low;
    const std::size_t size = h[20] == 3 ? le32(h + 24) : h[20] == 2 ? le16(h) : h[0] + std::size_t{2};
    const long long got = r.read_some(start, h, size < cap ? size : cap);
    header first{};
    if (got < 0 || !read_header(h, static_cast<std::size_t>(got), start, &first)) return confidence::low;
    if (!r.holds(0, first.next)) return confidence::low;
    if (!first.sound) return confidence::medium;
    unsigned char next[28];
    const long long n = r.read_some(first.next, next, sizeof next);
    if (n == 1 && next[0] == 0) return confidence::high;   // the end of the archive ends the data
    // Another header, its method and level, whose data lies inside the file too.
    if (n < 24 || next[2] != '-' || next[3] != 'l' || next[6] != '-' || next[20] > 3 || (next[20] == 3 && n < 28))
        return confidence::medium;
    const std::uint64_t next_size = next[20] == 3   ? le32(next + 24)
                                    : next[20] == 2 ? le16(next)
                                                    : next[0] + std::uint64_t{2};
    return r.holds(first.next, next_size + le32(next + 7)) ? confidence::high : confidence::medium;
}

using sigdb::sig;

constexpr check_key keys[] = {
    {2, sig<"\x2D\x6C\x68\x30\x2D">, 0},
    {2, sig<"\x2D\x6C\x68\x31\x2D">, 0},
    {2, sig<"\x2D\x6C\x68\x32\x2D">, 0},
    {2, sig<"\x2D\x6C\x68\x33\x2D">, 0},
    {2, sig<"\x2D\x6C\x68\x34\x2D">, 0},
    {2, sig<"\x2D\x6C\x68\x35\x2D">, 0},
    {2, sig<"\x2D\x6C\x68\x36\x2D">, 0},
    {2, sig<"\x2D\x6C\x68\x37\x2D">, 0},
    {2, sig<"\x2D\x6C\x68\x64\x2D">, 0},
    {2, sig<"\x2D\x6C\x68\x20\x2D">, 0},
    {2, sig<"\x2D\x6C\x7A\x34\x2D">, 0},   // LArc's methods, in LHA's level-0 headers
    {2, sig<"\x2D\x6C\x7A\x35\x2D">, 0},
    {2, sig<"\x2D\x6C\x7A\x73\x2D">, 0},
};

}  // namespace

extern constinit const format_check lha_check{"lha", keys, budget, lha_confidence, key_rows::builtin};

// Zstandard's skippable frames (RFC 8878, 3.1.2): a magic of 50 to 5F 2A 4D 18, the size of
// the user data that follows, then another frame, or the end of the data.
#include "format_check.h"

namespace {

// The skippable frame's magic and size, then what follows it.
constexpr read_budget budget{2, 8 + 4};

// at: where a skippable frame's magic (50 to 5F 2A 4D 18) starts.
confidence zstd_skippable_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[8];
    if (!r.read(at, h, sizeof h)) return confidence::low;
    const std::uint64_t next = at + 8 + le32(h + 4);
    if (!r.holds(at, next - at)) return confidence::low;
    if (next == r.size()) return confidence::medium;
    // Another frame where the size says: Zstandard, LZ4, or one more skippable frame.
    unsigned char m[4];
    if (!r.read(next, m, sizeof m)) return confidence::low;
    const std::uint32_t magic = le32(m);
    return magic == 0xFD2FB528 || magic == 0x184D2204 || (magic & 0xFFFFFFF0) == 0x184D2A50 ? confidence::high
                                                                                               : confidence::low;
}

using sigdb::sig;

constexpr check_key keys[] = {
    {0, sig<"\x50\x2A\x4D\x18">, 0},
    {0, sig<"\x51\x2A\x4D\x18">, 0},
    {0, sig<"\x52\x2A\x4D\x18">, 0},
    {0, sig<"\x53\x2A\x4D\x18">, 0},
    {0, sig<"\x54\x2A\x4D\x18">, 0},
    {0, sig<"\x55\x2A\x4D\x18">, 0},
    {0, sig<"\x56\x2A\x4D\x18">, 0},
    {0, sig<"\x57\x2A\x4D\x18">, 0},
    {0, sig<"\x58\x2A\x4D\x18">, 0},
    {0, sig<"\x59\x2A\x4D\x18">, 0},
    {0, sig<"\x5A\x2A\x4D\x18">, 0},
    {0, sig<"\x5B\x2A\x4D\x18">, 0},
    {0, sig<"\x5C\x2A\x4D\x18">, 0},
    {0, sig<"\x5D\x2A\x4D\x18">, 0},
    {0, sig<"\x5E\x2A\x4D\x18">, 0},
    {0, sig<"\x5F\x2A\x4D\x18">, 0},
};

}  // namespace

extern constinit const format_check zstd_skippable_check{"zstd_skippable", keys, budget, zstd_skippable_confidence,
                                                         key_rows::elsewhere};

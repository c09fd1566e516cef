// WavPack (WavPack 4 and 5 file format, "Block Header"): each block starts with "wvpk", the
// block's size less 8, the stream version (0x402 to 0x410), the high bytes of the total and
// the index, total samples, block index and samples in the block, the flags and a CRC of the
// decoded samples. Blocks follow each other to the end of the file, so the first block's size
// must lead to the next one's magic and version, or to the end of the data.
#include "format_check.h"

#include <cstring>

namespace {

constexpr std::uint32_t largest_block = 1 << 24;

bool sound(const unsigned char* h) {
    const std::uint32_t size = le32(h + 4);
    const unsigned version = le16(h + 8);
    return size >= 24 && size <= largest_block && version >= 0x402 && version <= 0x410;
}

// The first block's 32-byte header, then the next block's magic and size.
constexpr read_budget budget{2, 32 + 10};

// at: where "wvpk" starts.
confidence wavpack_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[32];
    if (!r.read(at, h, sizeof h) || !sound(h)) return confidence::low;
    // The samples of the block lie within the total, where the total is known (not all ones).
    const std::uint32_t total = le32(h + 12), index = le32(h + 16), samples = le32(h + 20);
    if (total != 0xFFFFFFFF && h[11] == 0 && h[10] == 0 && std::uint64_t{index} + samples > total) return confidence::low;
    const std::uint64_t next = at + 8 + le32(h + 4);
    if (!r.holds(0, next)) return confidence::medium;
    if (next == r.size()) return confidence::high;
    unsigned char n[10];
    if (!r.read(next, n, sizeof n)) return confidence::medium;
    return std::memcmp(n, "wvpk", 4) == 0 && le16(n + 8) == le16(h + 8) && le32(n + 4) >= 24 ? confidence::high
                                                                                            : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x77\x76\x70\x6B">, 0}};

}  // namespace

extern constinit const format_check wavpack_check{"wavpack", keys, budget, wavpack_confidence, key_rows::builtin};

// Compress (.Z, as ncompress writes and reads it): 1F 9D, a flags byte (the largest code width,
// 9 to 16 bits, in its low five bits, two reserved bits clear, block mode in the top bit), then
// LZW codes packed from the least significant bit. The first code is a literal byte; each later
// one names an entry already in the table or the one being made (the next free entry), or is
// the clear code 256 in block mode. Codes are 9 bits wide until the table has 512 entries,
// well past the codes read here.
#include "format_check.h"

namespace {

// The first 64 codes, which lie in the bytes identification read: each later one is wrong for
// other bytes with odds of about one in two, so enough of them that are right, or the whole
// stream when it is shorter, leave odds far below 2^-16.
constexpr std::size_t data_at = 3, nine_bit_bytes = 64 * 9 / 8;
constexpr unsigned enough_codes = 32, fewest_whole = 4;

// The magic, the flags and the first 64 codes, of 9 bits.
constexpr read_budget budget{1, 3 + 72};

// at: where the magic 1F 9D starts.
confidence compress_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[data_at + nine_bit_bytes];
    const long long got = r.read_some(at, h, sizeof h);
    if (got < static_cast<long long>(data_at)) return confidence::low;
    const unsigned flags = h[2], max_bits = flags & 0x1F;
    if (max_bits < 9 || max_bits > 16 || (flags & 0x60) != 0) return confidence::low;
    const bool block_mode = (flags & 0x80) != 0;
    const std::size_t n = static_cast<std::size_t>(got) - data_at;
    const unsigned char* p = h + data_at;
    unsigned next_free = block_mode ? 257 : 256, codes = 0;
    for (std::size_t bit = 0; bit + 9 <= n * 8; bit += 9) {
        const std::size_t byte = bit / 8;
        const unsigned v = p[byte] | (byte + 1 < n ? p[byte + 1] << 8 : 0);
        const unsigned code = v >> (bit % 8) & 0x1FF;
        if (codes == 0) {
            if (code >= 256) return confidence::low;
        } else if (block_mode && code == 256) {
            break;
        } else {
            if (code > next_free) return confidence::low;
            ++next_free;
        }
        ++codes;
    }
    const bool whole = r.size_known() && at + data_at + n == r.size() && n < nine_bit_bytes;
    return codes >= enough_codes || (whole && codes >= fewest_whole) ? confidence::medium : confidence::low;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x1F\x9D">, 0}};

}  // namespace

extern constinit const format_check compress_check{"compress", keys, budget, compress_confidence, key_rows::builtin};

// SZDD (libmspack's szdd.h, "SZDD file format"): "SZDD" 88 F0 27 33, the method 'A', the last
// character of the original name (0 when unknown), the original size, then LZSS: a flag byte
// whose bits, from the lowest, tell a literal byte (1) from a two-byte copy of 3 to 18 bytes
// (0). The data must make exactly the original size.
#include "format_check.h"

namespace {

constexpr std::size_t header_size = 14, data_cap = 65536;

// The bytes LZSS data p[0, n) makes.
std::uint64_t made_by(const unsigned char* p, std::size_t n) {
    std::uint64_t made = 0;
    for (std::size_t i = 0; i < n;) {
        const unsigned flags = p[i++];
        for (unsigned bit = 0; bit < 8 && i < n; ++bit) {
            if (flags >> bit & 1) {
                ++i;
                ++made;
            } else {
                if (i + 1 >= n) return made;
                made += (p[i + 1] & 0x0F) + 3u;
                i += 2;
            }
        }
    }
    return made;
}

// The 14-byte header, then the compressed data when it is at most 64 KiB.
constexpr read_budget budget{2, 14 + 65536};

// at: where "SZDD" starts.
confidence szdd_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[header_size];
    if (!r.read(at, h, sizeof h) || h[8] != 'A' || (h[9] != 0 && (h[9] < 0x20 || h[9] > 0x7E)))
        return confidence::low;
    if (!r.size_known() || r.size() - at < header_size) return confidence::low;
    const std::uint64_t size = le32(h + 10), packed = r.size() - at - header_size;
    // Each flag byte and its eight items make at most 8 * 18 bytes out of 17.
    if (size < packed * 8 / 9 || size > packed * 9) return confidence::low;
    if (packed > data_cap) return confidence::medium;
    const unsigned char* p = r.view(at + header_size, static_cast<std::size_t>(packed));
    return p && made_by(p, static_cast<std::size_t>(packed)) == size ? confidence::high : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x53\x5A\x44\x44\x88\xF0\x27\x33">, 0}};

}  // namespace

extern constinit const format_check szdd_check{"szdd", keys, budget, szdd_confidence, key_rows::builtin};

// LRZIP (lrzip's magic header, version 0.6 on): "LRZI", major version 0, minor 6 or more, the
// original size (or the salt of an encrypted file), the LZMA properties (a lc/lp/pb byte below
// 225 and the dictionary size, or zeros when LZMA was not used), a flag for the MD5 sum at the
// end (0 or 1), a flag for encryption (0 or 1), a zero byte; then the rzip chunk's width in
// bytes, 1 to 8. The MD5 sum covers the uncompressed data, which this does not make: medium at
// most.
#include "format_check.h"

namespace {

// The magic header and the chunk width after it.
constexpr read_budget budget{1, 25};

// at: where "LRZI" starts.
confidence lrzip_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[25];
    if (!r.read(at, h, sizeof h) || h[4] != 0 || h[5] < 6 || h[5] > 20) return confidence::low;
    return h[16] < 225 && h[21] <= 1 && h[22] <= 1 && h[23] == 0 && h[24] >= 1 && h[24] <= 8 ? confidence::medium
                                                                                           : confidence::low;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x4C\x52\x5A\x49\x00">, 0}};

}  // namespace

extern constinit const format_check lrzip_check{"lrzip", keys, budget, lrzip_confidence, key_rows::elsewhere};

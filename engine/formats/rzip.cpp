// RZIP (rzip 2's main.c, which writes it): "RZIP", the major version 2, the minor version 0 or
// 1, then the original size, 32 bits big-endian; the chunks after it hold bzip2 streams without
// their headers and carry no check this reads, so the versions are what there is: medium at most.
#include "format_check.h"

namespace {

// The 10-byte header.
constexpr read_budget budget{1, 10};

// at: where "RZIP" starts.
confidence rzip_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[10];
    if (!r.read(at, h, sizeof h) || h[4] != 2 || h[5] > 1) return confidence::low;
    // A file that makes something, from data after the header.
    return be32(h + 6) != 0 && r.holds(at, 11) ? confidence::medium : confidence::low;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x52\x5A\x49\x50">, 0}};

}  // namespace

extern constinit const format_check rzip_check{"rzip", keys, budget, rzip_confidence, key_rows::builtin};

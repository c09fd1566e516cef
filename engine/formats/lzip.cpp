// lzip (the lzip manual, "File format"): each member is "LZIP", version 1, the coded dictionary
// size, the LZMA stream, and a 20-byte trailer: CRC-32 and size of the data, then the member's
// size (8 bytes) counted from "LZIP" to the trailer's end. The last member's size must lead
// back from the end of the data to a member header.
#include "format_check.h"

namespace {

// The member header, the trailer at the end of the data, and the start of the last member when
// there are several.
constexpr read_budget budget{3, 6 + 20 + 6};

// at: where "LZIP" starts.
confidence lzip_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[6], t[20];
    if (!r.read(at, h, sizeof h)) return confidence::low;
    // Dictionary from 4 KiB (2^12) to 512 MiB (2^29); at 4 KiB no fraction is taken off.
    const unsigned exponent = h[5] & 0x1F;
    if (exponent < 12 || exponent > 29 || (exponent == 12 && h[5] >> 5 != 0)) return confidence::low;
    if (!r.holds(at, 26) || !r.read(r.size() - 20, t, sizeof t)) return confidence::low;
    const std::uint64_t member = le64(t + 12), span = r.size() - at;
    if (member == span) return confidence::high;
    if (member < 26 || member > span) return confidence::low;
    unsigned char last[6];
    if (!r.read(r.size() - member, last, sizeof last)) return confidence::low;
    for (int i = 0; i < 5; ++i)
        if (last[i] != h[i]) return confidence::low;
    return confidence::high;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x4C\x5A\x49\x50\x01">, 0}};

}  // namespace

extern constinit const format_check lzip_check{"lzip", keys, budget, lzip_confidence, key_rows::elsewhere};

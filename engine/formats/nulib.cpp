// NuFX archives (Apple II File Type Note $E0/8002, "NuFX Addendum"): a 48-byte master header,
// "NuFile" with alternate high bits, the CRC-16 (CCITT, from 0) of its bytes 8 to 47, the
// count of records, two dates, the version (0 to 2), eight reserved zero bytes and the
// archive's length; then the first record, whose header begins "NuFX" with the same high bits.
#include "format_check.h"

#include <cstring>

namespace {

constexpr std::size_t header_size = 48;

// The 48-byte master header and the first record's magic after it.
constexpr read_budget budget{1, 48 + 4};

// at: where the master header's "NuFile" starts.
confidence nulib_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[header_size + 4];
    const long long got = r.read_some(at, h, sizeof h);
    if (got < static_cast<long long>(header_size) || std::memcmp(h, "\x4E\xF5\x46\xE9\x6C\xE5", 6) != 0)
        return confidence::low;
    if (crc_ccitt(h + 8, header_size - 8) == le16(h + 6)) return confidence::high;
    static constexpr unsigned char zero[8] = {};
    const bool record = got == static_cast<long long>(sizeof h) && std::memcmp(h + header_size, "\x4E\xF5\x46\xD8", 4) == 0;
    return record && le16(h + 28) <= 2 && std::memcmp(h + 30, zero, sizeof zero) == 0 ? confidence::medium
                                                                                       : confidence::low;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x4E\xF5\x46\xE9\x6C\xE5">, 0}};

}  // namespace

extern constinit const format_check nulib_check{"nulib", keys, budget, nulib_confidence, key_rows::builtin};

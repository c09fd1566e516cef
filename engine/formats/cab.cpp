// Microsoft Cabinet ([MS-CAB] 2.1 and 2.2): the header, then the folders, then the files, laid
// one after the other, so the header's coffFiles must be where its folders end.
#include "cab.h"

#include <cstring>

#include "format_check.h"

namespace {

constexpr std::size_t header_size = 36, cap = 1024;
constexpr unsigned reserve_present = 4, prev_cabinet = 1, next_cabinet = 2;
// The header with its optional fields and names, then the first folder where it did not fit.
constexpr read_budget budget{2, cap + 8};

}  // namespace

confidence cab_read_header(format_reader& r, std::uint64_t at, cab_header* out) {
    *out = {0, 0, -1};
    unsigned char h[cap];
    const long long got = r.read_some(at, h, sizeof h);
    if (got < static_cast<long long>(header_size)) return confidence::low;
    const std::size_t n = static_cast<std::size_t>(got);
    const std::uint32_t cabinet = le32(h + 8), files_at = le32(h + 16);
    const unsigned folders = le16(h + 26), flags = le16(h + 30);
    out->size = cabinet;
    out->files = le16(h + 28);
    // Reserved fields zero, version 1.3, known flags, sizes within the cabinet and the data.
    if (le32(h + 4) != 0 || le32(h + 12) != 0 || le32(h + 20) != 0 || h[24] != 3 || h[25] != 1 || (flags & ~7u) != 0 ||
        folders == 0 || files_at >= cabinet || !r.holds(at, cabinet))
        return confidence::low;

    std::size_t pos = header_size, folder_extra = 0;
    if (flags & reserve_present) {
        if (n < pos + 4) return confidence::medium;
        folder_extra = h[38];
        pos += 4 + le16(h + 36);
    }
    // Up to four names, each at most 255 bytes and NUL-terminated.
    const int names = (flags & prev_cabinet ? 2 : 0) + (flags & next_cabinet ? 2 : 0);
    for (int i = 0; i < names; ++i) {
        if (pos >= n) return confidence::medium;
        const void* nul = std::memchr(h + pos, 0, n - pos < 256 ? n - pos : 256);
        if (!nul) return confidence::medium;
        pos = static_cast<const unsigned char*>(nul) - h + 1;
    }
    if (pos + static_cast<std::uint64_t>(folders) * (8 + folder_extra) != files_at) return confidence::medium;

    unsigned char folder[8];
    if (pos + 8 <= n)
        std::memcpy(folder, h + pos, 8);
    else if (!r.read(at + pos, folder, 8))
        return confidence::medium;
    const std::uint32_t data_at = le32(folder);
    out->compression = le16(folder + 6);
    // Compression 0 to 3 (none, MSZIP, Quantum, LZX) in the low nibble.
    return data_at > files_at && data_at < cabinet && (out->compression & 0xF) <= 3 ? confidence::high
                                                                                     : confidence::medium;
}

namespace {

confidence cab_confidence(format_reader& r, std::uint64_t at) {
    cab_header h;
    return cab_read_header(r, at, &h);
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x4D\x53\x43\x46">, 0}};

}  // namespace

extern constinit const format_check cab_check{"cab", keys, budget, cab_confidence, key_rows::builtin};

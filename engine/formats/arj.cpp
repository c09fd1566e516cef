// ARJ (arj's technote): 60 EA, the basic header size (at most 2600), the basic header
// (first_hdr_size, versions, host OS, flags, method, file type 2 for the main header, ...,
// then the name and the comment), the CRC-32 of the basic header, and extended headers, each
// a size (0 ends them), its bytes and their CRC-32.
#include "arj.h"

#include <cstring>

#include "engine/sig_search.h"
#include "format_check.h"

namespace {

constexpr std::size_t fixed_part = 30;          // the basic header's fields before its names
constexpr std::size_t with_position = 34;       // ... and with the continued part's offset
// An extended header's size field, and its CRC-32 after its bytes.
constexpr std::size_t ext_size_field = 2, ext_crc = 4;

// The marker and size, then the basic header (at most 2600 bytes) with them and its CRC.
constexpr read_budget budget{2, 4 + 4 + arj_max_header + 4};

// at: where 60 EA starts.
confidence arj_confidence(format_reader& r, std::uint64_t at) {
    unsigned char start[4];
    if (!r.read(at, start, sizeof start)) return confidence::low;
    const std::size_t size = le16(start + 2), whole = 4 + size + 4;
    if (size < fixed_part || size > arj_max_header || !r.holds(at, 4 + fixed_part)) return confidence::low;
    // The header and its CRC, or as much of them as the data holds.
    const std::size_t n = r.size() - at < whole ? static_cast<std::size_t>(r.size() - at) : whole;
    const unsigned char* h = r.view(at, n);
    // The fixed part is 30 bytes and lies inside the header; host 0 to 11; type 2.
    if (!h || h[4] < fixed_part || h[4] > size || h[7] > 11 || h[10] != arj_main) return confidence::low;
    if (n < whole) return confidence::medium;
    return crc32(h + 4, size) == le32(h + 4 + size) ? confidence::high : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x60\xEA">, 0}};

}  // namespace

extern constinit const format_check arj_check{"arj", keys, budget, arj_confidence, key_rows::builtin};

arj_read arj_read_header(const byte_source& src, std::uint64_t at, unsigned char* buf, arj_header* out) {
    // Kept masked and compared out of line: the marker is a signature row.
    static constexpr sig_entry marker = {"", "", "", sigdb::sig<"\x60\xEA">.bytes, 2, 0, ""};
    const auto read = [&](std::uint64_t off, std::size_t n) {
        const long long got = src.read_at(src.ctx, off, buf, n);
        return got < 0 ? arj_read::read_error : static_cast<std::size_t>(got) < n ? arj_read::cut : arj_read::ok;
    };
    if (const arj_read r = read(at, 4); r != arj_read::ok) return r;
    if (match_fixed(buf, {&marker, 1}) != 0) return arj_read::bad;
    const std::size_t size = le16(buf + 2);
    if (size == 0) return arj_read::end;
    if (size < fixed_part || size > arj_max_header) return arj_read::bad;
    if (const arj_read r = read(at + 4, size + 4); r != arj_read::ok) return r;
    const unsigned char* h = buf;
    if (crc32(h, size) != le32(h + size)) return arj_read::bad;
    const std::size_t first = h[0];
    if (first < fixed_part || first > size) return arj_read::bad;
    *out = {h[1], h[3], h[4], h[5], h[6], le32(h + 12), le32(h + 16), le32(h + 20),
            first >= with_position ? le32(h + fixed_part) : 0u, h + first, 0, 0};
    const void* nul = std::memchr(h + first, 0, size - first);
    out->name_length = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (h + first)) : size - first;
    // The extended headers, passed over: each at least its size, a byte and its CRC.
    std::uint64_t pos = at + 4 + size + 4;
    unsigned char field[ext_size_field];
    for (;;) {
        const long long got = src.read_at(src.ctx, pos, field, sizeof field);
        if (got < 0) return arj_read::read_error;
        if (got < static_cast<long long>(sizeof field)) return arj_read::cut;
        pos += ext_size_field;
        const std::size_t ext = le16(field);
        if (ext == 0) break;
        pos += ext + ext_crc;
    }
    out->data = pos;
    return arj_read::ok;
}

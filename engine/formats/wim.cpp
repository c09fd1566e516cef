// WIM (wimlib's documentation of the format): the 208-byte header with the magic "MSWIM\0\0\0"
// (or "WLPWM\0\0\0" in a pipable WIM), its size, version 1.13 or 1.14 (0x10D00, 0x10E00), the
// chunk size (0, or a power of two from 32 KiB to 64 MiB), the part number and the count of
// parts, then the resource headers of the blob table and of the XML data (7 bytes of size, a
// flags byte, the offset and the original size). The XML data is UTF-16LE after its byte order
// mark, its root <WIM>. A pipable WIM's streams follow its header, each after a stream header
// whose magic is 0x2B9B9BA2443DB9D8.
#include "format_check.h"

#include <cstring>

namespace {
constexpr std::size_t header_size = 208;
constexpr std::uint64_t stream_magic = 0x2B9B9BA2443DB9D8;
constexpr unsigned char xml_start[] = {0xFF, 0xFE, '<', 0};

// The 208-byte header and the magic of the stream header that follows it, or the first 4
// bytes of the XML data.
constexpr read_budget budget{2, 208 + 8 + 4};

// at: where "MSWIM" or "WLPWM" starts.
confidence wim_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[header_size + 8];
    const long long got = r.read_some(at, h, sizeof h);
    if (got < static_cast<long long>(header_size)) return confidence::low;
    const bool pipable = std::memcmp(h, "WLPWM\0\0\0", 8) == 0;
    if (!pipable && std::memcmp(h, "MSWIM\0\0\0", 8) != 0) return confidence::low;
    const std::uint32_t version = le32(h + 12), chunk = le32(h + 20);
    const unsigned part = le16(h + 40), parts = le16(h + 42);
    if (le32(h + 8) != header_size || (version != 0x10D00 && version != 0x10E00) ||
        (chunk != 0 && (chunk < 0x8000 || chunk > 0x4000000 || (chunk & (chunk - 1)) != 0)) || part == 0 || part > parts)
        return confidence::low;
    if (pipable)
        return got == static_cast<long long>(sizeof h) && le64(h + header_size) == stream_magic ? confidence::high
                                                                                              : confidence::medium;
    // The XML data inside the file, where its byte order mark and its first '<' stand.
    const std::uint64_t xml_size = le64(h + 72) & 0x00FFFFFFFFFFFFFF, xml_at = le64(h + 80);
    unsigned char x[sizeof xml_start];
    if (xml_size < sizeof x || !r.holds(at + xml_at, xml_size) || !r.read(at + xml_at, x, sizeof x))
        return confidence::medium;
    return std::memcmp(x, xml_start, sizeof x) == 0 ? confidence::high : confidence::medium;
}

using sigdb::sig;

constexpr check_key keys[] = {
    {0, sig<"\x57\x4C\x50\x57\x4D\x00\x00\x00">, 0},
    {0, sig<"\x4D\x53">, 0},   // "MSXIE", the row a WIM file's "MSWIM" answers to
};

}  // namespace

extern constinit const format_check wim_check{"wim", keys, budget, wim_confidence, key_rows::elsewhere};

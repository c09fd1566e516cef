// XAR (xar's include/xar.h): a big-endian header of "xar!", its size (28, more when a checksum
// is named after it), version 1, the compressed and uncompressed sizes of the table of
// contents and the checksum's kind (0 none, 1 SHA-1, 2 MD5, 3 one named, 4 and up reserved);
// then the table of contents, an XML document compressed by zlib (RFC 1950), then the heap.
// The inflated table must begin as an XML document whose root is <xar>.
#include "format_check.h"

#include <cstring>
#include <string_view>

#include "inflate.h"

namespace {

constexpr std::size_t header_size = 28, toc_cap = 2048, text_cap = 256;

// The 28-byte header, then up to 2048 bytes of the compressed table of contents.
constexpr read_budget budget{2, 28 + 2048};

// at: where "xar!" starts.
confidence xar_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[header_size];
    if (!r.read(at, h, sizeof h)) return confidence::low;
    const std::size_t size = be16(h + 4);
    const std::uint64_t packed = be64(h + 8), unpacked = be64(h + 16);
    const std::uint32_t checksum = be32(h + 24);
    if (size < header_size || be16(h + 6) != 1 || checksum > 3 || packed < 8 || unpacked == 0) return confidence::low;
    if (!r.holds(at, size + packed)) return confidence::low;
    const std::size_t n = packed < toc_cap ? static_cast<std::size_t>(packed) : toc_cap;
    const unsigned char* z = r.view(at + size, n);
    // zlib's header: DEFLATE with a window of at most 32 KiB, no preset dictionary, the check bits.
    if (!z || (z[0] & 0x0F) != 8 || z[0] >> 4 > 7 || (z[1] & 0x20) != 0 || (z[0] << 8 | z[1]) % 31 != 0)
        return confidence::low;
    unsigned char text[text_cap];
    const long long made = inflate_head(z + 2, n - 2, text, sizeof text);
    if (made < 0) return confidence::medium;
    const std::string_view xml(reinterpret_cast<const char*>(text), static_cast<std::size_t>(made));
    return xml.starts_with("<?xml") && xml.find("<xar>") != std::string_view::npos ? confidence::high
                                                                                  : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x78\x61\x72\x21">, 0}};

}  // namespace

extern constinit const format_check xar_check{"xar", keys, budget, xar_confidence, key_rows::elsewhere};

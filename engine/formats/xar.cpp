// XAR (xar's include/xar.h): a big-endian header of "xar!", its size (28, more when a checksum
// is named after it), version 1, the compressed and uncompressed sizes of the table of
// contents and the checksum's kind (0 none, 1 SHA-1, 2 MD5, 3 the one named after the header,
// 4 and up reserved); then the table of contents, an XML document compressed by zlib (RFC
// 1950), then the heap. The inflated table must begin as an XML document whose root is <xar>;
// its <checksum> element tells where in the heap the digest of the compressed table lies,
// which must verify for high.
#include "format_check.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "inflate.h"
#include "sha.h"

namespace {

constexpr std::size_t header_size = 28, name_cap = 36, toc_cap = 65536, text_cap = 1024, digest_cap = 32;

// The header, the checksum's name after it, the whole compressed table of contents (up to
// 64 KiB: a larger one is not hashed) and the digest in the heap.
constexpr read_budget budget{4, header_size + name_cap + toc_cap + digest_cap};

// The number in <tag>...</tag> after `from` in xml, or -1.
long long element(std::string_view xml, std::size_t from, std::string_view open, std::string_view close) {
    const std::size_t a = xml.find(open, from);
    if (a == std::string_view::npos) return -1;
    const std::size_t b = xml.find(close, a);
    if (b == std::string_view::npos) return -1;
    unsigned long long v = 0;
    const char* first = xml.data() + a + open.size();
    const auto [end, ec] = std::from_chars(first, xml.data() + b, v);
    return ec == std::errc{} && end == xml.data() + b && v < (1ull << 62) ? static_cast<long long>(v) : -1;
}

// The digest of p[0, n) by the named kind into out: its size, or 0 for a kind not known.
std::size_t digest(std::string_view kind, const unsigned char* p, std::size_t n, unsigned char* out) {
    if (kind == "sha1") {
        sha1 h;
        h.add(p, n);
        h.finish(out);
        return sha1::size;
    }
    if (kind == "md5") {
        md5 h;
        h.add(p, n);
        h.finish(out);
        return md5::size;
    }
    if (kind == "sha256") {
        sha256 h;
        h.add(p, n);
        h.finish(out);
        return sha256::size;
    }
    return 0;
}

// at: where "xar!" starts.
confidence xar_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[header_size];
    if (!r.read(at, h, sizeof h)) return confidence::low;
    const std::size_t size = be16(h + 4);
    const std::uint64_t packed = be64(h + 8), unpacked = be64(h + 16);
    const std::uint32_t checksum = be32(h + 24);
    if (size < header_size || be16(h + 6) != 1 || checksum > 3 || packed < 8 || unpacked == 0) return confidence::low;
    if (!r.holds(at, size + packed)) return confidence::low;
    char name[name_cap + 1] = {};
    std::string_view kind = checksum == 1 ? "sha1" : checksum == 2 ? "md5" : "";
    if (checksum == 3) {
        const std::size_t n = size - header_size < name_cap ? size - header_size : name_cap;
        if (!r.read(at + header_size, name, n)) return confidence::low;
        kind = std::string_view(name, n);
        kind = kind.substr(0, kind.find('\0'));
    }
    const bool whole = packed <= toc_cap;
    const std::size_t n = whole ? static_cast<std::size_t>(packed) : 2048;
    const unsigned char* z = r.view(at + size, n);
    // zlib's header: DEFLATE with a window of at most 32 KiB, no preset dictionary, the check bits.
    if (!z || (z[0] & 0x0F) != 8 || z[0] >> 4 > 7 || (z[1] & 0x20) != 0 || (z[0] << 8 | z[1]) % 31 != 0)
        return confidence::low;
    unsigned char text[text_cap];
    const long long made = inflate_head(z + 2, n - 2, text, sizeof text);
    if (made < 0) return confidence::medium;
    const std::string_view xml(reinterpret_cast<const char*>(text), static_cast<std::size_t>(made));
    if (!xml.starts_with("<?xml") || xml.find("<xar>") == std::string_view::npos) return confidence::medium;
    // The table's own checksum: where the header names one, the element says where it lies.
    const std::size_t element_at = xml.find("<checksum ");
    if (checksum == 0 || !whole || element_at == std::string_view::npos) return confidence::medium;
    const long long offset = element(xml, element_at, "<offset>", "</offset>");
    const long long length = element(xml, element_at, "<size>", "</size>");
    unsigned char made_digest[digest_cap], kept[digest_cap];
    const std::size_t d = digest(kind, z, n, made_digest);
    if (d == 0 || offset < 0 || length != static_cast<long long>(d)) return confidence::medium;
    const std::uint64_t heap = at + size + packed;
    if (!r.read(heap + static_cast<std::uint64_t>(offset), kept, d)) return confidence::medium;
    return std::memcmp(made_digest, kept, d) == 0 ? confidence::high : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x78\x61\x72\x21">, 0}};

}  // namespace

extern constinit const format_check xar_check{"xar", keys, budget, xar_confidence, key_rows::elsewhere};

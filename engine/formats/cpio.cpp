// cpio (the formats GNU cpio writes: "newc" and "crc" with 110-byte headers of hex text, "odc"
// with 76-byte headers of octal text, "bin" with 26-byte headers of 16-bit words in the
// writer's byte order): each header, its NUL-terminated name, its data, then the next header.
// The sizes of the first entry must lead to the second one's magic.
#include "format_check.h"

#include <cstring>
#include <iterator>

namespace {

enum class kind { newc, odc, bin_le, bin_be };

struct entry {
    std::uint64_t header, name, data;   // sizes: the header, the name with its NUL, the data
    unsigned mode;
};

constexpr std::size_t name_cap = 256;

// A name in whatever 8-bit encoding the writer's locale used (UTF-8, KOI8-R, EUC-JP, ...): no
// control characters.
bool name_text(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] < 0x20 || p[i] == 0x7F) return false;
    return true;
}

bool digits(const unsigned char* p, std::size_t n, unsigned base, std::uint64_t* v) {
    *v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned d;
        if (p[i] >= '0' && p[i] <= '9')
            d = p[i] - '0';
        else if (base == 16 && p[i] >= 'a' && p[i] <= 'f')
            d = p[i] - 'a' + 10;
        else if (base == 16 && p[i] >= 'A' && p[i] <= 'F')
            d = p[i] - 'A' + 10;
        else
            return false;
        if (d >= base) return false;
        *v = *v * base + d;
    }
    return true;
}

bool read_entry(const unsigned char* h, std::size_t n, kind k, entry* e) {
    std::uint64_t mode = 0;
    if (k == kind::newc) {
        if (n < 110) return false;
        std::uint64_t f[13];
        for (std::size_t i = 0; i < 13; ++i)
            if (!digits(h + 6 + 8 * i, 8, 16, &f[i])) return false;
        *e = {110, f[11], f[6], 0};
        mode = f[1];
    } else if (k == kind::odc) {
        if (n < 76) return false;
        std::uint64_t f[11];
        static constexpr std::size_t at[] = {6, 12, 18, 24, 30, 36, 42, 48, 59, 65, 76};
        for (std::size_t i = 0; i + 1 < std::size(at); ++i)
            if (!digits(h + at[i], at[i + 1] - at[i], 8, &f[i])) return false;
        *e = {76, f[8], f[9], 0};
        mode = f[2];
    } else {
        if (n < 26) return false;
        auto word = [&](std::size_t i) -> std::uint64_t { return k == kind::bin_le ? le16(h + i) : be16(h + i); };
        *e = {26, word(20), word(22) << 16 | word(24), 0};
        mode = word(6);
    }
    // A file type stat() knows: FIFO, character device, directory, block device, file, link, socket.
    const unsigned type = static_cast<unsigned>(mode >> 12 & 0xF);
    if (mode > 0xFFFF || (type != 1 && type != 2 && type != 4 && type != 6 && type != 8 && type != 10 && type != 12))
        return false;
    e->mode = static_cast<unsigned>(mode);
    return e->name >= 2 && e->name <= 4096;
}

std::uint64_t pad(std::uint64_t v, kind k) {
    if (k == kind::newc) return (v + 3) & ~std::uint64_t{3};
    if (k == kind::odc) return v;
    return (v + 1) & ~std::uint64_t{1};
}

// The magic, the first header, it with its name (up to 256 bytes), then the next header.
constexpr read_budget budget{4, 6 + 110 + 110 + 256 + 110};

// at: where the magic starts.
confidence cpio_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[110 + name_cap];
    if (!r.read(at, h, 6)) return confidence::low;
    kind k;
    if (std::memcmp(h, "07070", 5) == 0 && (h[5] == '1' || h[5] == '2'))
        k = kind::newc;
    else if (std::memcmp(h, "070707", 6) == 0)
        k = kind::odc;
    else
        k = h[0] == 0xC7 ? kind::bin_le : kind::bin_be;
    const std::size_t header = k == kind::newc ? 110 : k == kind::odc ? 76 : 26;
    entry e{};
    if (!r.read(at, h, header) || !read_entry(h, header, k, &e)) return confidence::low;
    const long long got = e.name <= name_cap ? r.read_some(at, h, header + static_cast<std::size_t>(e.name)) : -1;
    if (got < 0) return confidence::low;
    const std::size_t n = static_cast<std::size_t>(got);
    // The name: text, ending in its NUL.
    if (e.header + e.name > n || h[e.header + e.name - 1] != 0 || !name_text(h + e.header, e.name - 1))
        return confidence::low;
    if (e.name == 11 && std::memcmp(h + e.header, "TRAILER!!!", 10) == 0) return confidence::high;
    const std::uint64_t next = pad(e.header + e.name, k) + pad(e.data, k);
    if (!r.holds(at, next)) return confidence::low;
    unsigned char second[110];
    const long long more = r.read_some(at + next, second, e.header);
    entry f{};
    return more == static_cast<long long>(e.header) && std::memcmp(second, h, k == kind::newc ? 5 : k == kind::odc ? 6 : 2) == 0 &&
                   read_entry(second, e.header, k, &f)
               ? confidence::high
               : confidence::medium;
}

using sigdb::sig;

constexpr check_key keys[] = {
    {0, sig<"\x30\x37\x30\x37\x30\x31">, 0},
    {0, sig<"\x30\x37\x30\x37\x30\x32">, 0},
    {0, sig<"\x30\x37\x30\x37\x30\x37">, 0},
    {0, sig<"\x71\xC7">, 0},
    {0, sig<"\xC7\x71">, 0},
};

}  // namespace

extern constinit const format_check cpio_check{"cpio", keys, budget, cpio_confidence, key_rows::builtin};

// DjVu (as DjVu v3's published "Structure of DjVu files" lays it out): "AT&T", then an IFF "FORM" chunk
// of big-endian size holding its kind (DJVU a single page, DJVM a bundled document, DJVI shared
// data, THUM thumbnails) and its chunks, each a four-character name and a size, padded to even.
// A page begins with INFO, a document with DIRM. The form's size ends at the data's end.
#include "format_check.h"

#include <cstring>

namespace {

bool name_char(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || (c >= 'a' && c <= 'z'); }

// The form's header and its first chunk's header.
constexpr read_budget budget{1, 24};

// at: where "AT&TFORM" starts.
confidence djvu_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[24];
    if (!r.read(at, h, sizeof h)) return confidence::low;
    const std::uint64_t form = be32(h + 8), chunk = be32(h + 20);
    const unsigned char* kind = h + 12;
    const bool page = std::memcmp(kind, "DJVU", 4) == 0, document = std::memcmp(kind, "DJVM", 4) == 0;
    if (!page && !document && std::memcmp(kind, "DJVI", 4) != 0 && std::memcmp(kind, "THUM", 4) != 0)
        return confidence::low;
    for (int i = 16; i < 20; ++i)
        if (!name_char(h[i])) return confidence::low;
    if (form < 12 || chunk + 8 > form - 4) return confidence::low;
    const bool first = page ? std::memcmp(h + 16, "INFO", 4) == 0 : !document || std::memcmp(h + 16, "DIRM", 4) == 0;
    if (!first || !r.holds(at, 12 + form)) return confidence::medium;
    // The form ends the data, or a padding byte does.
    const std::uint64_t end = at + 12 + form;
    return end == r.size() || (end + 1 == r.size() && form % 2 == 1) ? confidence::high : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x41\x54\x26\x54\x46\x4F\x52\x4D\x00">, 0}};

}  // namespace

extern constinit const format_check djvu_check{"djvu", keys, budget, djvu_confidence, key_rows::builtin};

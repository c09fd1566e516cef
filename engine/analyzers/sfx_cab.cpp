// Cabinet self-extractors: IExpress packages keep the cabinet as the resource RCDATA
// "CABINET"; other stubs put it after their sections. A cabinet the format reader confirms gives
// its length, its file count and, in its first folder, the compression.
#include <cstring>

#include "analyzer.h"
#include "engine/formats/cab.h"

namespace {

constexpr std::uint32_t rcdata = 10;
// The header, its reserve area (of any size a cabinet tool writes) and the four names of a
// spanned cabinet, each at most 255 bytes and NUL-terminated.
constexpr std::size_t header_read = 2048;
constexpr unsigned prev_cabinet = 1, next_cabinet = 2, reserve_present = 4;

const char* compression(unsigned type) {
    switch (type & 0xF) {
    case 0: return "none";
    case 1: return "mszip";
    case 2: return "quantum";
    case 3: return "lzx";
    default: return nullptr;
    }
}

}  // namespace

bool analyze_cab_sfx(const subject& s, detail_result* out) {
    if (!s.pe) return false;
    std::uint64_t at = s.scan ? s.scan->at[archive_cab] : not_found;
    pe_resource r;
    if (pe_find_resource(s.r, *s.pe, {rcdata, nullptr}, {0, "CABINET"}, &r)) at = r.offset;
    if (at == not_found || cab_confidence(s.r, at) < confidence::medium) return false;
    unsigned char h[header_read] = {};
    const long long got = s.r.read_some(at, h, sizeof h);
    if (got < 36) return false;
    const std::size_t room = static_cast<std::size_t>(got);
    const unsigned files = le16(h + 28), flags = le16(h + 30);
    // The folder records follow the header, its optional reserve fields and, in a cabinet of a
    // spanned set, the names of the cabinet and disk before it and after it.
    std::size_t folder = 36;
    if (flags & reserve_present) folder += 4 + le16(h + 36);
    const int names = (flags & prev_cabinet ? 2 : 0) + (flags & next_cabinet ? 2 : 0);
    for (int i = 0; i < names && folder < room; ++i) {
        const void* nul = std::memchr(h + folder, 0, room - folder);
        folder = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - h) + 1 : room;
    }
    name_family(out, family_id::sfx_cab);
    if (folder + 8 <= room) {
        if (const char* c = compression(le16(h + folder + 6))) add_fact(out, "compressor", c);
    }
    add_fact(out, "files", files);
    set_payload(out, at, le32(h + 8));
    return true;
}

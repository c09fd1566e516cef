// Cabinet self-extractors: IExpress packages keep the cabinet as the resource RCDATA
// "CABINET"; other stubs put it after their sections. A cabinet the format reader confirms gives
// its length, its file count and, in its first folder, the compression.
#include "analyzer.h"
#include "engine/formats/cab.h"

namespace {

constexpr std::uint32_t rcdata = 10;
constexpr std::size_t header_read = 64;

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
    // The folder records follow the header and its optional reserve fields.
    std::size_t folder = 36;
    if (flags & 4) folder += 4 + le16(h + 36);
    name_family(out, family_id::sfx_cab);
    if (folder + 8 <= room) {
        if (const char* c = compression(le16(h + folder + 6))) add_fact(out, "compressor", c);
    }
    add_fact(out, "files", files);
    set_payload(out, at, le32(h + 8));
    return true;
}

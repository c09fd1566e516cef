// Cabinet self-extractors: IExpress packages keep the cabinet as the resource RCDATA
// "CABINET"; other stubs put it after their sections. A cabinet the format reader confirms gives
// its length, its file count and, in its first folder, the compression.
#include "analyzer.h"
#include "engine/formats/cab.h"

extern constinit const family_info sfx_cab_family{
    14, "cab-sfx", "cabinet self-extractor (IExpress and others)", "cabextract -d DIR FILE", "/Q"};

namespace {

constexpr std::uint32_t rcdata = 10;

const char* compression(int type) {
    if (type < 0) return nullptr;
    switch (type & 0xF) {
    case 0: return "none";
    case 1: return "mszip";
    case 2: return "quantum";
    case 3: return "lzx";
    default: return nullptr;
    }
}

bool analyze_cab_sfx(const subject& s, detail_result* out) {
    if (!s.pe) return false;
    std::uint64_t at = s.scan ? s.scan->at[archive_cab] : not_found;
    pe_resource r;
    if (pe_find_resource(s.r, *s.pe, {rcdata, nullptr}, {0, "CABINET"}, &r)) at = r.offset;
    cab_header h;
    if (at == not_found || cab_read_header(s.r, at, &h) < confidence::medium) return false;
    name_family(out, sfx_cab_family);
    if (const char* c = compression(h.compression)) add_fact(out, "compressor", c);
    add_fact(out, "files", h.files);
    set_payload(out, at, h.size);
    return true;
}

constexpr const family_info* families[] = {&sfx_cab_family};
constexpr analyzer analyzers[] = {
    {container::mz, 8 * KiB, true, analyze_cab_sfx},   // resource, the cabinet's header
};

}  // namespace

extern constinit const analyzer_set sfx_cab_analyzers{families, analyzers};

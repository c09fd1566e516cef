// AutoIt v3 compiled scripts: the script lies in the resource RCDATA "SCRIPT" (EA06, AutoIt
// 3.2.6 on; Aut2Exe adds it after packing its stub with UPX, so the resource stays readable)
// or, before that, after the stub's sections (EA05). Either opens with AutoIt's 16-byte mark
// and "AU3!" and the format's name.
#include <cstring>

#include "analyzer.h"
#include "magic.h"

extern constinit const family_info autoit_family{40, "autoit", "AutoIt v3 compiled script", nullptr, nullptr};

namespace {

using sigdb::sig;

constexpr sig_entry script_mark = magic::row(sig<"\xA3\x48\x4B\xBE\x98\x6C\x4A\xA9\x99\x4C\x53\x0A\x86\xD6\x48\x7D" "AU3!EA0">);
constexpr std::uint32_t rcdata = 10;
constexpr std::size_t head_size = 24;

// The format's name ("EA05", "EA06") after the mark at p, or null.
const char* script_format(const unsigned char* p) {
    if (!magic::at(p, script_mark)) return nullptr;
    return p[script_mark.length] == '5' ? "EA05" : p[script_mark.length] == '6' ? "EA06" : nullptr;
}

bool analyze_autoit(const subject& s, detail_result* out) {
    if (!s.pe) return false;
    unsigned char h[head_size];
    pe_resource r;
    std::uint64_t at = 0, size = 0;
    if (pe_find_resource(s.r, *s.pe, {rcdata, nullptr}, {0, "SCRIPT"}, &r) && r.size >= head_size) {
        at = r.offset;
        size = r.size;
    } else if (stub_end(s, &at)) {
        size = data_end(s) - at;
    } else {
        return false;
    }
    const char* format = size >= head_size && s.r.read(at, h, head_size) ? script_format(h) : nullptr;
    if (!format) return false;
    name_family(out, autoit_family);
    add_fact(out, "format", format);
    // Aut2Exe's stub is packed by UPX: the layer under the script.
    if (pe_find_section(*s.pe, "UPX0") || pe_find_section(*s.pe, "UPX1")) add_fact(out, "packer", "upx");
    set_payload(out, at, static_cast<std::int64_t>(size));
    return true;
}

constexpr const family_info* families[] = {&autoit_family};
constexpr analyzer analyzers[] = {
    {container::mz, 4 * KiB, false, analyze_autoit},   // the script resource's head, or the overlay's
};

}  // namespace

extern constinit const analyzer_set autoit_analyzers{families, analyzers};

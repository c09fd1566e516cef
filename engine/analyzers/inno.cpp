// Inno Setup: the loader's offset table and the setup header's ID at the offset it gives,
// "Inno Setup Setup Data (6.3.0)", which holds the version of the data's format (both read by
// engine/formats/inno, which the walk inside the installer reads them through too).
#include "analyzer.h"
#include "engine/formats/inno.h"

extern constinit const family_info inno_family{
    1, "inno", "Inno Setup installer", "innoextract -d DIR FILE", "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART"};

namespace {

// The newest format innoextract 1.9 (Debian 12) reads; it refuses anything newer.
constexpr std::uint32_t debian_newest = inno_version(6, 1, 0);

bool analyze_inno(const subject& s, detail_result* out) {
    if (!s.pe) return false;
    inno_offsets at;
    inno_id id;
    if (!inno_find_offsets(s.r, *s.pe, &at) || !inno_read_id(s.r, at.header, &id)) return false;

    name_family(out, inno_family);
    set_version(out, id.text + id.version_at, id.version_length);
    add_fact(out, "charset", id.unicode ? "unicode" : "ansi");
    if (id.version > debian_newest) add_fact(out, "too-new-for", "innoextract 1.9");
    const std::uint64_t start = at.data != 0 && at.data < at.header ? at.data : at.header;
    set_payload(out, start, at.total > start && at.total <= s.size ? static_cast<std::int64_t>(at.total - start) : -1);
    return true;
}

constexpr const family_info* families[] = {&inno_family};
constexpr analyzer analyzers[] = {
    {container::mz, 8 * KiB, false, analyze_inno},   // loader table, setup header's ID
};

}  // namespace

extern constinit const analyzer_set inno_analyzers{families, analyzers};

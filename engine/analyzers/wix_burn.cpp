// WiX Burn bundles: the engine finds its own data through the header in its .wixburn section:
// the stub's size, then the containers (cabinets: the bootstrapper's, then the payloads'),
// each of the size the header lists, one after the other behind the stub.
#include "analyzer.h"
#include "magic.h"

extern constinit const family_info wix_burn_family{
    4, "wix-burn", "WiX Burn bundle (setup.exe of WiX 3.6 on)", "cabextract -d DIR FILE", "/quiet /norestart"};

namespace {

using sigdb::sig;

constexpr sig_entry section_magic = magic::row(sig<"\x00\x43\xF1\x00">);
constexpr std::size_t fixed_size = 48;         // magic to the container count
constexpr std::uint32_t max_containers = 64;   // a header lists a few
constexpr std::uint32_t cabinet_format = 1;

bool analyze_wix_burn(const subject& s, detail_result* out) {
    if (!s.pe) return false;
    const pe_section* sec = pe_find_section(*s.pe, ".wixburn");
    if (!sec || sec->raw_size < fixed_size) return false;
    unsigned char h[fixed_size + 4 * max_containers];
    const std::size_t n = sec->raw_size < sizeof h ? sec->raw_size : sizeof h;
    if (!s.r.read(sec->raw_offset, h, n) || !magic::at(h, section_magic)) return false;
    const std::uint64_t stub = le32(h + 24);
    const std::uint32_t format = le32(h + 40), count = le32(h + 44);
    if (count == 0 || count > max_containers || fixed_size + 4 * std::size_t{count} > n || format != cabinet_format)
        return false;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) total += le32(h + fixed_size + 4 * i);
    if (!s.r.holds(stub, total)) return false;

    name_family(out, wix_burn_family);
    add_fact(out, "containers", count);
    add_fact(out, "format", "cab");
    set_payload(out, stub, static_cast<std::int64_t>(total));
    return true;
}

constexpr const family_info* families[] = {&wix_burn_family};
constexpr analyzer analyzers[] = {
    {container::mz, 4 * KiB, false, analyze_wix_burn},   // its section's header
};

}  // namespace

extern constinit const analyzer_set wix_burn_analyzers{families, analyzers};

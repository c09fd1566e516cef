// .NET single-file bundles (.NET Core 3.0 on): the host program keeps, in its data, the bundle
// marker the .NET host looks for, the 32-byte SHA-256 of ".net core bundle" after the 8-byte
// offset of the bundle's header (0 in a host that carries nothing). The bundled files are
// appended to the host, then the header: the format's major and minor version, the number of
// files, the bundle's ID (a length-prefixed string), and from version 2 on the places of the
// deps.json and runtimeconfig.json files and the flags; then one manifest entry per file.
#include "analyzer.h"
#include "magic.h"

extern constinit const family_info dotnet_bundle_family{
    48, "dotnet-bundle", ".NET single-file bundle (dotnet publish -p:PublishSingleFile)", nullptr, nullptr};

namespace {

using sigdb::sig;

constexpr sig_entry marker = magic::row(sig<"\x8B\x12\x02\xB9\x6A\x61\x20\x38\x72\x7B\x93\x02\x14\xD7\xA0\x32"
                                             "\x13\xF5\xB9\xE6\xEF\xAE\x33\x18\xEE\x3B\x2D\xCE\x24\xB3\x6A\xAE">);
constexpr sig_index marker_index = make_index({&marker, 1});
// The host's data: some 100 KiB in an apphost, a few MiB in the host that carries the runtime.
constexpr std::uint32_t search_limit = 16 * MiB;
constexpr std::uint32_t max_files = 1u << 20;

// Where the marker is, the host's own bytes searched: a PE host's data sections, an ELF host's image.
std::uint64_t find_marker(const subject& s, std::uint64_t stub) {
    if (s.elf) return find_in(s, 0, stub < search_limit ? stub : search_limit, marker_index, marker.length, nullptr);
    std::uint64_t left = search_limit;
    for (std::uint32_t i = 0; i < s.pe->section_count && left; ++i) {
        const pe_section& sec = s.pe->sections[i];
        if (std::string_view(sec.name) != ".data" || !s.r.holds(sec.raw_offset, sec.raw_size)) continue;
        const std::uint64_t n = sec.raw_size < left ? sec.raw_size : left;
        const std::uint64_t at = find_in(s, sec.raw_offset, n, marker_index, marker.length, nullptr);
        if (at != not_found) return at;
        left -= n;
    }
    return not_found;
}

bool analyze_dotnet_bundle(const subject& s, detail_result* out) {
    std::uint64_t stub = 0;
    if (!stub_end(s, &stub)) return false;
    const std::uint64_t at = find_marker(s, stub);
    unsigned char offset[8], h[12];
    if (at == not_found || at < 8 || !s.r.read(at - 8, offset, sizeof offset)) return false;
    const std::uint64_t header = le64(offset), end = data_end(s);
    if (header < stub || header >= end || !s.r.read(header, h, sizeof h)) return false;
    const std::uint32_t major = le32(h), minor = le32(h + 4), files = le32(h + 8);
    if (major == 0 || major > 20 || files == 0 || files > max_files) return false;
    name_family(out, dotnet_bundle_family);
    char format[24];
    std::size_t k = 0;
    for (const std::uint32_t part : {major, minor}) {
        char digits[10];
        std::size_t d = 0;
        std::uint32_t v = part;
        do digits[d++] = static_cast<char>('0' + v % 10); while ((v /= 10) && d < sizeof digits);
        if (k) format[k++] = '.';
        while (d) format[k++] = digits[--d];
    }
    add_fact(out, "format", format, k);
    add_fact(out, "files", files);
    const char* machine = s.pe ? pe_machine_name(s.pe->machine) : elf_machine_name(s.elf->machine);
    if (machine) add_fact(out, "machine", machine);
    set_payload(out, stub, static_cast<std::int64_t>(end - stub));
    return true;
}

constexpr const family_info* families[] = {&dotnet_bundle_family};
constexpr analyzer analyzers[] = {
    {container::mz, search_limit + 4 * KiB, false, analyze_dotnet_bundle},   // the host's data, the header
    {container::elf, search_limit + 4 * KiB, false, analyze_dotnet_bundle},
};

}  // namespace

extern constinit const analyzer_set dotnet_bundle_analyzers{families, analyzers};

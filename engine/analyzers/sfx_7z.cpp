// 7-Zip self-extractors: a stub (7-Zip's own, for Windows or Linux) and then a 7z archive,
// whose start header (checked by its CRC, as the format reader checks it) gives the archive's
// whole length. A Windows stub's version resource names 7-Zip and its version.
#include "analyzer.h"
#include "engine/formats/seven_zip.h"

extern constinit const family_info sfx_7z_family{11, "7z-sfx", "7-Zip self-extractor", "7z x FILE -oDIR", "-y"};

namespace {

bool analyze_7z_sfx(const subject& s, detail_result* out) {
    const std::uint64_t at = s.scan ? s.scan->at[archive_7z] : not_found;
    seven_zip_start start;
    if (at == not_found || seven_zip_read_start(s.r, at, &start) != confidence::high) return false;
    name_family(out, sfx_7z_family);
    stub_version(s, "7-Zip", out);
    const char format[] = {static_cast<char>('0' + start.major % 10), '.', static_cast<char>('0' + start.minor % 10)};
    add_fact(out, "format", format, sizeof format);
    set_payload(out, at, static_cast<std::int64_t>(start.length()));
    return true;
}

constexpr const family_info* families[] = {&sfx_7z_family};
constexpr analyzer analyzers[] = {
    {container::mz, 12 * KiB, true, analyze_7z_sfx},   // start header, version resource
    {container::elf, 1 * KiB, true, analyze_7z_sfx},   // start header
};

}  // namespace

extern constinit const analyzer_set sfx_7z_analyzers{families, analyzers};

// 7-Zip self-extractors: a stub (7-Zip's own, for Windows or Linux) and then a 7z archive,
// whose start header (checked by its CRC, as the format reader checks it) gives the archive's
// whole length. A Windows stub's version resource names 7-Zip and its version.
#include "analyzer.h"
#include "engine/formats/seven_zip.h"

namespace {

constexpr std::size_t start_header = 32;

}  // namespace

bool analyze_7z_sfx(const subject& s, detail_result* out) {
    const std::uint64_t at = s.scan ? s.scan->at[archive_7z] : not_found;
    unsigned char h[start_header];
    if (at == not_found || seven_zip_confidence(s.r, at) != confidence::high || !s.r.read(at, h, sizeof h)) return false;
    const std::uint64_t next = le64(h + 12), next_size = le64(h + 20);
    name_family(out, family_id::sfx_7z);
    stub_version(s, "7-Zip", out);
    const char format[] = {static_cast<char>('0' + h[6] % 10), '.', static_cast<char>('0' + h[7] % 10)};
    add_fact(out, "format", format, sizeof format);
    set_payload(out, at, static_cast<std::int64_t>(start_header + next + next_size));
    return true;
}

// RAR self-extractors: a stub, then a RAR archive whose main header's CRC checks, as the format
// reader checks it (RAR 1.5 to 4, or RAR 5). WinRAR's Windows stubs name it and its version in
// their version resource.
#include "analyzer.h"
#include "engine/formats/rar.h"

bool analyze_rar_sfx(const subject& s, detail_result* out) {
    if (!s.scan) return false;
    const std::uint64_t five = s.scan->at[archive_rar5], four = s.scan->at[archive_rar4];
    const std::uint64_t at = five < four ? five : four;
    if (at == not_found || rar_confidence(s.r, at) != confidence::high) return false;
    name_family(out, family_id::sfx_rar);
    stub_version(s, "WinRAR", out);
    add_fact(out, "format", at == five ? "5" : "4");
    set_payload(out, at, -1);
    return true;
}

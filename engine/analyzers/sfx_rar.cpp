// RAR self-extractors: a stub, then a RAR archive whose main header's CRC checks, as the format
// reader checks it (RAR 1.5 to 4, or RAR 5). WinRAR's Windows stubs name it and its version in
// their version resource.
#include "analyzer.h"
#include "engine/formats/rar.h"

extern constinit const family_info sfx_rar_family{12, "rar-sfx", "RAR self-extractor", "7z x FILE -oDIR", "-s"};

namespace {

bool analyze_rar_sfx(const subject& s, detail_result* out) {
    if (!s.scan) return false;
    const std::uint64_t five = s.scan->at[archive_rar5], four = s.scan->at[archive_rar4];
    const std::uint64_t at = five < four ? five : four;
    if (at == not_found || rar_confidence(s.r, at) != confidence::high) return false;
    name_family(out, sfx_rar_family);
    stub_version(s, "WinRAR", out);
    add_fact(out, "format", at == five ? "5" : "4");
    set_payload(out, at, -1);
    return true;
}

constexpr const family_info* families[] = {&sfx_rar_family};
constexpr analyzer analyzers[] = {
    {container::mz, 12 * KiB, true, analyze_rar_sfx},   // main header, version resource
};

}  // namespace

extern constinit const analyzer_set sfx_rar_analyzers{families, analyzers};

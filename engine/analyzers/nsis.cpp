// NSIS: the first header where the loader looks for it (flags, the signature, the lengths of
// the header and of all the data, as the format reader checks them), the compressor and
// whether the data is solid from the bytes that follow it, the character set from the stub's
// imports, and the version from its manifest's description.
#include "analyzer.h"
#include "magic.h"
#include "engine/formats/nsis.h"

extern constinit const family_info nsis_family{
    0, "nsis", "Nullsoft Scriptable Install System installer", "7z x FILE -oDIR", "/S"};

namespace {

using sigdb::sig;

constexpr sig_entry description = magic::row(sig<"Nullsoft Install System v">);
constexpr sig_index description_index = make_index({&description, 1});
constexpr std::uint32_t manifest_type = 24;
constexpr std::size_t manifest_read = 2048;

const char* method_name(nsis_method m) {
    switch (m) {
    case nsis_method::none: return "none";
    case nsis_method::zlib: return "zlib";
    case nsis_method::bzip2: return "bzip2";
    case nsis_method::lzma: return "lzma";
    }
    return "zlib";
}

bool analyze_nsis(const subject& s, detail_result* out) {
    std::uint64_t at = 0;
    unsigned char h[nsis_layout_bytes];
    if (!s.pe || !nsis_locate(s.r, *s.pe, h, sizeof h, &at)) return false;
    const std::uint32_t flags = le32(h), all = le32(h + 24);

    name_family(out, nsis_family);
    const nsis_layout layout = nsis_layout_of(h);
    add_fact(out, "compressor", method_name(layout.method));
    add_fact(out, "solid", layout.solid ? "yes" : "no");
    if (pe_imports(s.r, *s.pe, "GetModuleFileNameW")) add_fact(out, "charset", "unicode");
    else if (pe_imports(s.r, *s.pe, "GetModuleFileNameA")) add_fact(out, "charset", "ansi");
    if (flags & 1) add_fact(out, "kind", "uninstaller");

    pe_resource m;
    if (pe_find_resource(s.r, *s.pe, {manifest_type, nullptr}, {1, nullptr}, &m)) {
        const std::size_t n = m.size < manifest_read ? m.size : manifest_read;
        unsigned char* text = s.work->out;
        if (s.r.read(m.offset, text, n)) {
            const long long p = magic::search(description_index, description.length, text, n, nullptr);
            if (p >= 0) {
                const char* v = reinterpret_cast<const char*>(text) + p + description.length;
                set_version(out, v, version_length(v, n - static_cast<std::size_t>(p) - description.length));
            }
        }
    }
    set_payload(out, at, all);
    return true;
}

constexpr const family_info* families[] = {&nsis_family};
constexpr analyzer analyzers[] = {
    // First header (after as much padding as the loader looks past), manifest, imports.
    {container::mz, 48 * KiB + static_cast<std::uint32_t>(nsis_loader_reach), false, analyze_nsis},
};

}  // namespace

extern constinit const analyzer_set nsis_analyzers{families, analyzers};

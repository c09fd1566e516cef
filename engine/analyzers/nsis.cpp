// NSIS: the first header where the loader looks for it (flags, the signature, the lengths of
// the header and of all the data, as the format reader checks them), the compressor from the
// bytes that follow it, the character set from the stub's imports, and the version from its
// manifest's description.
#include "analyzer.h"
#include "magic.h"
#include "engine/formats/nsis.h"

namespace {

using sigdb::sig;

constexpr std::size_t header_size = 28;
constexpr sig_entry first_header = magic::row(sig<"\xEF\xBE\xAD\xDE" "NullsoftInst">);   // at 4
constexpr sig_entry description = magic::row(sig<"Nullsoft Install System v">);
constexpr sig_index description_index = make_index({&description, 1});
constexpr std::uint32_t manifest_type = 24;
constexpr std::size_t manifest_read = 2048;
// The loader tries every 512-byte boundary of the file for the first header, so an installer
// whose resources were changed after makensis wrote it (rcedit, a signing pipeline) still
// runs: its stub's sections end before the header, or past a boundary. The boundaries up to
// 64 KiB after the end of the stub are tried too, after that end itself.
constexpr std::uint64_t loader_step = 512;
constexpr std::uint64_t loader_search = 64 * 1024;

// LZMA's properties byte as NSIS writes it (lc 3, lp 0, pb 2), then a dictionary size.
bool is_lzma(const unsigned char* p) {
    const std::uint32_t dict = le32(p + 1);
    return p[0] == 0x5D && dict >= (1u << 12) && dict <= (1u << 30);
}

// NSIS's bzip2 streams have no "BZh" header: the first block's level digit leads.
bool is_bzip2(const unsigned char* p) { return p[0] == 0x31 && p[1] < 14; }

const char* compressor_at(const unsigned char* p) {
    // A filter flag byte may come first (the x86 branch filter).
    if (is_lzma(p) || (p[0] <= 1 && is_lzma(p + 1))) return "lzma";
    return is_bzip2(p) ? "bzip2" : nullptr;
}

// The first header as the format reader checks it (its signature stands 6 bytes in), into h.
bool header_at(const subject& s, std::uint64_t at, unsigned char* h, std::size_t n) {
    return s.r.read(at, h, n) && magic::at(h + 4, first_header) && nsis_confidence(s.r, at + 6) >= confidence::medium;
}

}  // namespace

bool analyze_nsis(const subject& s, detail_result* out) {
    std::uint64_t at = 0;
    if (!stub_end(s, &at) || !s.pe) return false;
    unsigned char h[header_size + 12];
    if (!header_at(s, at, h, sizeof h)) {
        const std::uint64_t last = data_end(s) - at < loader_search ? data_end(s) : at + loader_search;
        at = (at / loader_step + 1) * loader_step;
        while (at + sizeof h <= last && !header_at(s, at, h, sizeof h)) at += loader_step;
        if (at + sizeof h > last) return false;
    }
    const std::uint32_t flags = le32(h), header_len = le32(h + 20), all = le32(h + 24);

    name_family(out, family_id::nsis);
    const unsigned char* d = h + header_size;
    const char* compressor = compressor_at(d);
    bool solid = compressor != nullptr;
    if (!compressor) {
        // Each block of a non-solid installer starts with its length, the top bit set when it
        // is compressed; a solid one starts right away with the compressed stream.
        const std::uint32_t len = le32(d);
        if ((len & 0x80000000u) && all >= header_size + 4 && (len & 0x7FFFFFFFu) <= all - header_size - 4) {
            compressor = compressor_at(d + 4);
            if (!compressor) compressor = "zlib";
        } else if (len == header_len) {
            compressor = "none";
        } else {
            compressor = "zlib";
            solid = true;
        }
    }
    add_fact(out, "compressor", compressor);
    add_fact(out, "solid", solid ? "yes" : "no");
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

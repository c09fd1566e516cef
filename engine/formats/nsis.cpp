// NSIS (fileform.h of the NSIS sources, "firstheader"): flags(4), the signature EF BE AD DE and
// "NullsoftInst", the header's length(4) and the length of all the data from the first header
// on, the closing CRC included. The installer looks for it only at multiples of 512, and the
// data it describes ends the file, or, in a signed installer, the code signature's
// certificates follow it at the next 8-byte boundary and end the file.
#include "nsis.h"

#include "engine/analyzers/magic.h"
#include "format_check.h"

namespace {

using sigdb::sig;

constexpr sig_entry signature = magic::row(sig<"\xEF\xBE\xAD\xDE" "NullsoftInst">);   // at 4
// Flags: uninstaller, silent, no CRC, forced CRC.
constexpr std::uint32_t known_flags = 0xF;
// The loader tries every 512-byte boundary of the file for the first header, so an installer
// whose resources were changed after makensis wrote it (rcedit, a signing pipeline) or whose
// data was padded still runs: its stub's sections end before the header, or past a boundary.
// The end of the stub itself is tried first, then the boundaries after it: as far as
// nsis_loader_reach in NSIS's own stub, 64 KiB in one that only carries NSIS data.
constexpr std::uint64_t loader_step = 512;
constexpr std::uint64_t loader_search = 64 * 1024;
constexpr std::size_t loader_piece = 64 * 1024;   // boundaries looked at from one read
constexpr std::uint32_t compressed_bit = 0x80000000u;
// The first header, then the PE headers of an installer whose data a code signature follows.
constexpr read_budget budget{1 + pe_certificates_budget.reads, nsis_first_header_size + pe_certificates_budget.bytes};

// LZMA's properties byte as NSIS writes it (lc 3, lp 0, pb 2), then a dictionary size.
bool is_lzma(const unsigned char* p) {
    const std::uint32_t dict = le32(p + 1);
    return p[0] == 0x5D && dict >= (1u << 12) && dict <= (1u << 30);
}

// A filter flag byte may come first (the x86 branch filter).
bool is_filtered_lzma(const unsigned char* p) { return p[0] <= 1 && is_lzma(p + 1); }

// NSIS's bzip2 streams have no "BZh" header: the first block's mark leads, then the top byte of
// its 24-bit origin pointer, which the 900 kB blocks keep below 14.
bool is_bzip2(const unsigned char* p) { return p[0] == 0x31 && p[1] < 14; }

// The method of a stream starting at p, when its first bytes name one.
bool method_at(const unsigned char* p, nsis_layout* out) {
    if (is_lzma(p) || is_filtered_lzma(p)) {
        out->method = nsis_method::lzma;
        out->filtered = !is_lzma(p);
        return true;
    }
    if (!is_bzip2(p)) return false;
    out->method = nsis_method::bzip2;
    return true;
}

// The first header as the format reader checks it (its signature stands 6 bytes in), into h.
bool header_at(format_reader& r, std::uint64_t at, unsigned char* h, std::size_t n) {
    return r.read(at, h, n) && nsis_is_first_header(h) && nsis_confidence(r, at + 6) >= confidence::medium;
}

}  // namespace

confidence nsis_confidence(format_reader& r, std::uint64_t at) {
    if (at < 6) return confidence::low;
    const std::uint64_t start = at - 6;
    unsigned char h[nsis_first_header_size];
    if (!r.read(start, h, sizeof h)) return confidence::low;
    const std::uint32_t header = le32(h + 20), total = le32(h + 24);
    if (le32(h) > known_flags || h[4] != 0xEF || h[5] != 0xBE || header == 0 || total < nsis_first_header_size ||
        !r.holds(start, total))
        return confidence::low;
    const std::uint64_t end = start + total;
    if (start % loader_step != 0) return confidence::medium;
    if (end == r.size()) return confidence::high;
    std::uint64_t signature = 0, length = 0;
    const bool signed_after = pe_certificates(r, &signature, &length) && signature == ((end + 7) & ~std::uint64_t{7}) &&
                              signature + length == r.size();
    return signed_after ? confidence::high : confidence::medium;
}

bool nsis_is_first_header(const unsigned char* p) { return le32(p) <= known_flags && magic::at(p + 4, signature); }

bool nsis_locate(format_reader& r, const pe_image& pe, unsigned char* head, std::size_t n, std::uint64_t* at) {
    const std::uint64_t end = pe_data_end(pe, r.size());
    std::uint64_t from = pe.overlay;
    if (from == 0 || from >= end || n < nsis_first_header_size) return false;
    if (from + n <= end && header_at(r, from, head, n)) {
        *at = from;
        return true;
    }
    const std::uint64_t reach = pe_find_section(pe, ".ndata") ? nsis_loader_reach : loader_search;
    const std::uint64_t last = end - from < reach ? end : from + reach;
    for (std::uint64_t base = (from / loader_step + 1) * loader_step; base + n <= last; base += loader_piece) {
        const std::size_t len = last - base < loader_piece ? static_cast<std::size_t>(last - base) : loader_piece;
        const unsigned char* piece = r.view(base, len);
        if (!piece) return false;
        for (std::size_t i = 0; i + nsis_first_header_size <= len; i += loader_step) {
            if (nsis_is_first_header(piece + i) && header_at(r, base + i, head, n)) {
                *at = base + i;
                return true;
            }
        }
    }
    return false;
}

nsis_layout nsis_layout_of(const unsigned char* head) {
    const std::uint32_t header_len = le32(head + 20), all = le32(head + 24);
    const unsigned char* d = head + nsis_first_header_size;
    nsis_layout out{nsis_method::zlib, true, false};
    if (method_at(d, &out)) return out;
    // Each block of a non-solid installer starts with its length, the top bit set when it is
    // compressed; a solid one starts right away with the compressed stream.
    const std::uint32_t len = le32(d);
    const std::uint32_t room = all >= nsis_first_header_size + 4 ? all - nsis_first_header_size - 4 : 0;
    if ((len & compressed_bit) && (len & ~compressed_bit) <= room) {
        out.solid = false;
        method_at(d + 4, &out);
    } else if (len == header_len) {
        out = {nsis_method::none, false, false};
    }
    return out;
}

namespace {

constexpr check_key keys[] = {{6, sigdb::sig<"\xAD\xDE\x4E\x75\x6C\x6C\x73\x6F\x66\x74\x49\x6E\x73\x74">, 0}};

}  // namespace

extern constinit const format_check nsis_check{"nsis", keys, budget, nsis_confidence, key_rows::builtin};

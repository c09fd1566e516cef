// The keys from rows to format checks, and the dispatch.
#include "checks.h"

#include <array>
#include <cstring>
#include <iterator>

#include "ace.h"
#include "ar.h"
#include "arc.h"
#include "arj.h"
#include "binhex.h"
#include "bzip2.h"
#include "cab.h"
#include "chm.h"
#include "cfb.h"
#include "compress.h"
#include "cpio.h"
#include "cramfs.h"
#include "djvu.h"
#include "grzip.h"
#include "gzip.h"
#include "iso9660.h"
#include "kgb.h"
#include "lha.h"
#include "lrzip.h"
#include "lz4.h"
#include "lzip.h"
#include "lzop.h"
#include "mime_base64.h"
#include "nsis.h"
#include "nulib.h"
#include "rar.h"
#include "rpm.h"
#include "rzip.h"
#include "seven_zip.h"
#include "shar.h"
#include "squashfs.h"
#include "szdd.h"
#include "engine/tables.h"
#include "tar.h"
#include "uue.h"
#include "warc.h"
#include "wavpack.h"
#include "wim.h"
#include "xar.h"
#include "xz.h"
#include "zip.h"
#include "zpaq.h"
#include "zstd.h"

namespace {

using sigdb::sig;
using enum format_check;

// One key per signature a checked format is found by, in the built-in tables, the shipped
// modern table and the compound file's (which no built-in row names, but users' rows may).
// UHARC has no public description of its header beyond "UHA": its answers stay low, as do
// those of the self-extractor rows that match a stub's code or text rather than an archive
// header (LHA SFX, ARJ SFX, Inno Setup, ...).
constexpr check_key keys[] = {
    {0, sig<"\x50\x4B\x03\x04">, zip, 0},
    {0, sig<"\x50\x4B\x30\x30\x50\x4B">, zip, 4},   // spanned archive marker, then the first local header
    {0, sig<"\x52\x61\x72\x21">, rar, 0},
    {7, sig<"\x2A\x2A\x41\x43\x45\x2A\x2A">, ace, 0},
    {0, sig<"\x4D\x53\x43\x46">, cab, 0},
    {0, sig<"\x37\x7A\xBC\xAF\x27\x1C">, seven_zip, 0},
    {2, sig<"\x2D\x6C\x68\x30\x2D">, lha, 0},
    {2, sig<"\x2D\x6C\x68\x31\x2D">, lha, 0},
    {2, sig<"\x2D\x6C\x68\x32\x2D">, lha, 0},
    {2, sig<"\x2D\x6C\x68\x33\x2D">, lha, 0},
    {2, sig<"\x2D\x6C\x68\x34\x2D">, lha, 0},
    {2, sig<"\x2D\x6C\x68\x35\x2D">, lha, 0},
    {2, sig<"\x2D\x6C\x68\x36\x2D">, lha, 0},
    {2, sig<"\x2D\x6C\x68\x37\x2D">, lha, 0},
    {2, sig<"\x2D\x6C\x68\x64\x2D">, lha, 0},
    {2, sig<"\x2D\x6C\x68\x20\x2D">, lha, 0},
    {2, sig<"\x2D\x6C\x7A\x34\x2D">, lha, 0},   // LArc's methods, in LHA's level-0 headers
    {2, sig<"\x2D\x6C\x7A\x35\x2D">, lha, 0},
    {2, sig<"\x2D\x6C\x7A\x73\x2D">, lha, 0},
    {0, sig<"\x60\xEA">, arj, 0},
    {0, sig<"\x1A">, arc, 0},
    {257, sig<"\x75\x73\x74\x61\x72\x20\x20\x00">, tar, 0},
    {257, sig<"\x75\x73\x74\x61\x72\x00">, tar, 0},
    {0, sig<"\x30\x37\x30\x37\x30\x31">, cpio, 0},
    {0, sig<"\x30\x37\x30\x37\x30\x32">, cpio, 0},
    {0, sig<"\x30\x37\x30\x37\x30\x37">, cpio, 0},
    {0, sig<"\x71\xC7">, cpio, 0},
    {0, sig<"\xC7\x71">, cpio, 0},
    {0, sig<"\x21\x3C\x61\x72\x63\x68\x3E\x0A">, ar, 0},
    {0, sig<"\x1F\x8B">, gzip, 0},
    {0, sig<"\x42\x5A\x68">, bzip2, 0},
    {0, sig<"\x89\x4C\x5A\x4F\x00\x0D\x0A\x1A\x0A">, lzop, 0},
    {0, sig<"\xED\xAB\xEE\xDB">, rpm, 0},
    {6, sig<"\xAD\xDE\x4E\x75\x6C\x6C\x73\x6F\x66\x74\x49\x6E\x73\x74">, nsis, 0},
    {0, sig<"\x62\x65\x67\x69\x6E\x20\x36">, uue, 0},
    {0, sig<"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1">, cfb, 0},
    {0, sig<"\xFD\x37\x7A\x58\x5A\x00">, xz, 0},
    {0, sig<"\x28\xB5\x2F\xFD">, zstd, 0},
    {0, sig<"\x50\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x51\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x52\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x53\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x54\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x55\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x56\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x57\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x58\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x59\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x5A\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x5B\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x5C\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x5D\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x5E\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x5F\x2A\x4D\x18">, zstd_skippable, 0},
    {0, sig<"\x04\x22\x4D\x18">, lz4, 0},
    {0, sig<"\x02\x21\x4C\x18">, lz4_legacy, 0},
    {0, sig<"\x4C\x5A\x49\x50\x01">, lzip, 0},
    {0, sig<"\x68\x73\x71\x73">, squashfs, 0},
    {0, sig<"\x73\x71\x73\x68">, squashfs, 0},
    {16, sig<"\x43\x6F\x6D\x70\x72\x65\x73\x73\x65\x64\x20\x52\x4F\x4D\x46\x53">, cramfs, 0},
    {528, sig<"\x43\x6F\x6D\x70\x72\x65\x73\x73\x65\x64\x20\x52\x4F\x4D\x46\x53">, cramfs, 0},
    {32769, sig<"\x43\x44\x30\x30\x31">, iso9660, 0},
    {0, sig<"\x57\x41\x52\x43\x2F\x31\x2E\x31\x0D\x0A">, warc, 0},
    {0, sig<"\x57\x41\x52\x43\x2F\x31\x2E\x30\x0D\x0A">, warc, 0},
    {0, sig<"\x57\x4C\x50\x57\x4D\x00\x00\x00">, wim, 0},
    {0, sig<"\x4D\x53">, wim, 0},   // "MSXIE", the row a WIM file's "MSWIM" answers to
    {0, sig<"\x1F\x9D">, compress, 0},
    {0, sig<"\x78\x61\x72\x21">, xar, 0},
    {0, sig<"\x41\x54\x26\x54\x46\x4F\x52\x4D\x00">, djvu, 0},
    {0, sig<"\x77\x76\x70\x6B">, wavpack, 0},
    {0, sig<"\x49\x54\x53\x46\x03\x00\x00\x00">, chm, 0},
    {0, sig<"\x53\x5A\x44\x44\x88\xF0\x27\x33">, szdd, 0},
    {0, sig<"\x47\x52\x5A\x69\x70\x49\x49\x00">, grzip, 0},
    {0, sig<"\x4B\x47\x42\x5F\x61\x72\x63\x68">, kgb, 0},
    {0, sig<"\x4E\xF5\x46\xE9\x6C\xE5">, nulib, 0},
    {0, sig<"\x52\x5A\x49\x50">, rzip, 0},
    {0, sig<"\x4C\x52\x5A\x49\x00">, lrzip, 0},
    {0, sig<"\x4D\x49\x4D\x45\x2D\x56\x65\x72\x73\x69\x6F\x6E\x3A\x20">, mime_base64, 0},
    {0, sig<"\x28\x54\x68\x69\x73\x20\x66\x69\x6C\x65\x20\x6D\x75\x73\x74\x20\x62\x65\x20\x63\x6F\x6E\x76\x65\x72\x74\x65\x64\x20\x77\x69\x74\x68\x20\x42\x69\x6E\x48\x65\x78">, binhex, 0},
    {0, sig<"\x37\x6B\x53\x74\xA0\x31\x83\xD3\x8C\xB2\x28\xB0\xD3\x7A\x50\x51">, zpaq, 13},   // the locator tag, then "zPQ"
    {0, sig<"\x7A\x50\x51\x02\x01">, zpaq, 0},
    {0, sig<"\x7A\x50\x51\x01\x01">, zpaq, 0},
    {10, sig<"\x20\x54\x68\x69\x73\x20\x69\x73\x20\x61\x20\x73\x68\x65\x6C\x6C\x20\x61\x72\x63\x68\x69\x76\x65">, shar, 0},
    {11, sig<"\x20\x54\x68\x69\x73\x20\x69\x73\x20\x61\x20\x73\x68\x65\x6C\x6C\x20\x61\x72\x63\x68\x69\x76\x65">, shar, 0},
};
constexpr std::size_t no_key = std::size(keys);

constexpr bool fits(const sig_entry& row, bool any_offset, const check_key& k) {
    if (row.length != k.bytes.length || (!any_offset && row.offset != k.offset)) return false;
    for (std::size_t i = 0; i < row.length; ++i)
        if (row.signature[i] != k.bytes.bytes[i]) return false;   // both masked alike
    return true;
}

constexpr std::size_t find_key(const sig_entry& row, bool any_offset) {
    for (std::size_t k = 0; k < std::size(keys); ++k)
        if (fits(row, any_offset, keys[k])) return k;
    return no_key;
}

// Each built-in row's key, found once when the tables are compiled.
template <std::size_t N>
constexpr std::array<unsigned char, N - 1> keys_of(const std::array<sig_entry, N>& table, bool any_offset) {
    std::array<unsigned char, N - 1> out{};
    for (std::size_t i = 0; i + 1 < N; ++i) out[i] = static_cast<unsigned char>(find_key(table[i], any_offset));
    return out;
}

constexpr auto header_keys = keys_of(header_table, false);
constexpr auto sfx_keys = keys_of(sfx_table, true);
static_assert(std::size(keys) < 255);

// Every key of a built-in format names a row: a key that names none has a typo.
constexpr bool every_builtin_key_used() {
    for (std::size_t k = 0; k < std::size(keys); ++k) {
        const format_check c = keys[k].check;
        if (c == cfb || c == xz || c == zstd || c == zstd_skippable || c == lz4 || c == lz4_legacy || c == lzip ||
            c == squashfs || c == cramfs || c == iso9660 || c == warc || c == wim || c == xar ||
            c == lrzip || c == zpaq)
            continue;
        bool used = false;
        for (unsigned char h : header_keys) used = used || h == k;
        for (unsigned char x : sfx_keys) used = used || x == k;
        if (!used) return false;
    }
    return true;
}
static_assert(every_builtin_key_used());

struct checker {
    confidence (*check)(format_reader& r, std::uint64_t at);
    read_budget budget;
};

// In the order of format_check.
constexpr checker checkers[] = {
    {nullptr, {0, 0}},
    {zip_confidence, zip_budget},
    {rar_confidence, rar_budget},
    {ace_confidence, ace_budget},
    {cab_confidence, cab_budget},
    {seven_zip_confidence, seven_zip_budget},
    {lha_confidence, lha_budget},
    {arj_confidence, arj_budget},
    {arc_confidence, arc_budget},
    {tar_confidence, tar_budget},
    {cpio_confidence, cpio_budget},
    {ar_confidence, ar_budget},
    {gzip_confidence, gzip_budget},
    {bzip2_confidence, bzip2_budget},
    {lzop_confidence, lzop_budget},
    {rpm_confidence, rpm_budget},
    {nsis_confidence, nsis_budget},
    {uue_confidence, uue_budget},
    {cfb_confidence, cfb_budget},
    {xz_confidence, xz_budget},
    {zstd_confidence, zstd_budget},
    {zstd_skippable_confidence, zstd_skippable_budget},
    {lz4_confidence, lz4_budget},
    {lz4_legacy_confidence, lz4_legacy_budget},
    {lzip_confidence, lzip_budget},
    {squashfs_confidence, squashfs_budget},
    {cramfs_confidence, cramfs_budget},
    {iso9660_confidence, iso9660_budget},
    {warc_confidence, warc_budget},
    {wim_confidence, wim_budget},
    {compress_confidence, compress_budget},
    {xar_confidence, xar_budget},
    {djvu_confidence, djvu_budget},
    {wavpack_confidence, wavpack_budget},
    {chm_confidence, chm_budget},
    {szdd_confidence, szdd_budget},
    {shar_confidence, shar_budget},
    {grzip_confidence, grzip_budget},
    {kgb_confidence, kgb_budget},
    {nulib_confidence, nulib_budget},
    {rzip_confidence, rzip_budget},
    {lrzip_confidence, lrzip_budget},
    {zpaq_confidence, zpaq_budget},
    {binhex_confidence, binhex_budget},
    {mime_base64_confidence, mime_base64_budget},
};
static_assert(std::size(checkers) == static_cast<std::size_t>(mime_base64) + 1);

constexpr read_budget largest = [] {
    read_budget b{0, 0};
    for (const checker& c : checkers) {
        b.reads = c.budget.reads > b.reads ? c.budget.reads : b.reads;
        b.bytes = c.budget.bytes > b.bytes ? c.budget.bytes : b.bytes;
    }
    return b;
}();

}  // namespace

const check_key* key_for(const sig_entry& row, sig_table table) {
    if (table != sig_table::header && table != sig_table::sfx) return nullptr;
    const std::size_t k = find_key(row, table == sig_table::sfx);
    return k == no_key ? nullptr : &keys[k];
}

std::span<const check_key> check_keys() { return keys; }

read_budget largest_check_budget() { return largest; }

read_budget check_budget(format_check c) { return checkers[static_cast<std::size_t>(c)].budget; }

id_result match_confidence(const byte_source& src, const id_match& m, const user_tables* extra, unsigned char* work,
                           std::size_t kept, confidence* out) {
    *out = m.table == sig_table::none ? confidence::none : confidence::low;
    if (m.row < 1) return id_result::ok;
    const std::size_t row = static_cast<std::size_t>(m.row - 1);
    std::size_t k = no_key;
    if (m.table == sig_table::header)
        k = row < header_rows                           ? header_keys[row]
            : extra && row - header_rows < extra->header.size() ? find_key(extra->header[row - header_rows], false)
                                                                : no_key;
    else if (m.table == sig_table::sfx)
        k = row < sfx_rows                           ? sfx_keys[row]
            : extra && row - sfx_rows < extra->sfx.size() ? find_key(extra->sfx[row - sfx_rows], true)
                                                          : no_key;
    if (k == no_key) return id_result::ok;
    return run_check(keys[k].check, src, m.offset + static_cast<std::uint64_t>(keys[k].shift), work, kept, out);
}

id_result run_check(format_check c, const byte_source& src, std::uint64_t at, unsigned char* work, std::size_t kept,
                    confidence* out) {
    const checker& f = checkers[static_cast<std::size_t>(c)];
    *out = confidence::low;
    if (!f.check) return id_result::ok;
    format_reader r(src, f.budget, work + kept_after_checks, work, kept < kept_after_checks ? kept : kept_after_checks);
    const confidence level = f.check(r, at);
    if (r.failed()) return id_result::read_error;
    *out = level;
    return id_result::ok;
}

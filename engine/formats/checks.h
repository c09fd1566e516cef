// Which format check confirms an answer, and the level it gives: keys from a row's bytes to
// its format, kept as data beside the signature tables, and the dispatch to the checks.
#pragma once

#include <cstdint>
#include <span>

#include "engine/byte_source.h"
#include "confidence.h"
#include "engine/match.h"
#include "engine/masked.h"
#include "reader.h"
#include "engine/user_tables.h"

enum class format_check : unsigned char {
    none, zip, rar, ace, cab, seven_zip, lha, arj, arc, tar, cpio, ar, gzip, bzip2, lzop, rpm, nsis, uue, cfb, xz, zstd,
    zstd_skippable, lz4, lz4_legacy, lzip, squashfs, cramfs, iso9660, warc, wim,
    compress, xar, djvu, wavpack, chm, szdd, shar, grzip, kgb, nulib, rzip, lrzip, zpaq, binhex, mime_base64,
};

// A row whose bytes equal a key's (and, in the header and tail tables, whose offset equals the
// key's) is confirmed by the key's check, run where the row's bytes stand plus shift.
struct check_key {
    unsigned offset;          // where the bytes stand in the format's own structure
    sigdb::sig_span bytes;
    format_check check;
    int shift;
};

// Every key, in the order rows are tried against them.
std::span<const check_key> check_keys();

// The key of a row, or null when its format has no check (its answers stay low).
const check_key* key_for(const sig_entry& row, sig_table table);

// The largest budget of any check: what confirming one answer may read beyond identification.
read_budget largest_check_budget();

// The budget of one check.
read_budget check_budget(format_check c);

// Room the checks work in: identification's work buffer, sfx_window bytes, whose first `kept`
// bytes hold the data's start as identification left them (0: none). The checks view larger
// ranges in its last reader_scratch bytes, so the head is taken up to there only.
inline constexpr std::size_t kept_after_checks = sfx_window - reader_scratch;
static_assert(user_window <= kept_after_checks, "a head read for the rows users added is kept whole");

// Runs check c on src where its bytes stand at `at`, within its budget: read_error when the
// source failed a read.
id_result run_check(format_check c, const byte_source& src, std::uint64_t at, unsigned char* work, std::size_t kept,
                    confidence* out);

// How well the file's structure confirms m (none for the unknown result) into *out. extra: the
// rows users added, which m may name; work and kept as identify_source left them (see above).
// Reads through src within the check's budget only; read_error when the source failed a read.
id_result match_confidence(const byte_source& src, const id_match& m, const user_tables* extra, unsigned char* work,
                           std::size_t kept, confidence* out);

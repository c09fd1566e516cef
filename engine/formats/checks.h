// Which format check confirms an answer, and the level it gives: the checks of check_list.h,
// each registered by its format's own file with its keys and budget, and the dispatch to them.
#pragma once

#include <cstdint>
#include <span>

#include "engine/byte_source.h"
#include "engine/match.h"
#include "engine/user_tables.h"
#include "format_check.h"

// Every check, in the order of check_list.h.
std::span<const format_check* const> format_checks();

// The check that confirms a row of the table, or null when its format has none (its answers
// stay low).
const format_check* check_for(const sig_entry& row, sig_table table);

// The largest budget of any check: what confirming one answer may read beyond identification.
read_budget largest_check_budget();

// Room the checks work in: identification's work buffer, sfx_window bytes, whose first `kept`
// bytes hold the data's start as identification left them (0: none). The checks view larger
// ranges in its last reader_scratch bytes, so the head is taken up to there only.
inline constexpr std::size_t kept_after_checks = sfx_window - reader_scratch;
static_assert(user_window <= kept_after_checks, "a head read for the rows users added is kept whole");

// Runs check c on src where its bytes stand at `at`, within its budget: read_error when the
// source failed a read.
id_result run_check(const format_check& c, const byte_source& src, std::uint64_t at, unsigned char* work,
                    std::size_t kept, confidence* out);

// How well the file's structure confirms m (none for the unknown result) into *out. extra: the
// rows users added, which m may name; work and kept as identify_source left them (see above).
// Reads through src within the check's budget only; read_error when the source failed a read.
id_result match_confidence(const byte_source& src, const id_match& m, const user_tables* extra, unsigned char* work,
                           std::size_t kept, confidence* out);

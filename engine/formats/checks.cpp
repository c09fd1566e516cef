// The list of format checks and the dispatch: which check confirms a row, found through the
// keys the checks' own files register.
#include "checks.h"

#include <array>
#include <atomic>
#include <iterator>

#include "engine/tables.h"

#define TESMOR_CHECK(name) extern const format_check name##_check;
#include "check_list.h"
#undef TESMOR_CHECK

namespace {

// UHARC has no public description of its header beyond "UHA": its answers stay low, as do
// those of the self-extractor rows that match a stub's code or text rather than an archive
// header (LHA SFX, ARJ SFX, Inno Setup, ...).
constexpr const format_check* checks[] = {
#define TESMOR_CHECK(name) &name##_check,
#include "check_list.h"
#undef TESMOR_CHECK
};

constexpr bool each_once() {
    for (std::size_t i = 0; i < std::size(checks); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (checks[i] == checks[j]) return false;
    return true;
}
static_assert(each_once(), "check_list.h names each check once");

constexpr bool fits(const sig_entry& row, bool any_offset, const check_key& k) {
    if (row.length != k.bytes.length || (!any_offset && row.offset != k.offset)) return false;
    for (std::size_t i = 0; i < row.length; ++i)
        if (row.signature[i] != k.bytes.bytes[i]) return false;   // both masked alike
    return true;
}

// A key as the rows keep it: (its check's place + 1) << 16 | its place among the check's keys;
// `none` for a row no key fits.
constexpr std::uint32_t none = 0xFFFFFFFF;

std::uint32_t find_key(const sig_entry& row, bool any_offset) {
    for (std::size_t c = 0; c < std::size(checks); ++c)
        for (std::size_t k = 0; k < checks[c]->keys.size(); ++k)
            if (fits(row, any_offset, checks[c]->keys[k])) return static_cast<std::uint32_t>((c + 1) << 16 | k);
    return none;
}

const format_check& check_of(std::uint32_t key) { return *checks[(key >> 16) - 1]; }

// Each built-in row's key, 0 until the row is first confirmed. The keys stand in their formats'
// files, so they cannot be matched to the rows when the tables are compiled; looking up only
// the rows confirmed spares a short run the matching of every row. Threads that look up the
// same row at once find the same key.
std::atomic<std::uint32_t> header_keys[header_rows], sfx_keys[sfx_rows];

std::uint32_t builtin_key(std::atomic<std::uint32_t>& slot, const sig_entry& row, bool any_offset) {
    std::uint32_t k = slot.load(std::memory_order_relaxed);
    if (k == 0) {
        k = find_key(row, any_offset);
        slot.store(k, std::memory_order_relaxed);
    }
    return k;
}

std::uint32_t key_of(const id_match& m, const user_tables* extra) {
    const std::size_t row = static_cast<std::size_t>(m.row - 1);
    if (m.table == sig_table::header) {
        if (row < header_rows) return builtin_key(header_keys[row], header_table[row], false);
        if (extra && row - header_rows < extra->header.size()) return find_key(extra->header[row - header_rows], false);
    } else if (m.table == sig_table::sfx) {
        if (row < sfx_rows) return builtin_key(sfx_keys[row], sfx_table[row], true);
        if (extra && row - sfx_rows < extra->sfx.size()) return find_key(extra->sfx[row - sfx_rows], true);
    }
    return none;
}

}  // namespace

std::span<const format_check* const> format_checks() { return checks; }

const format_check* check_for(const sig_entry& row, sig_table table) {
    if (table != sig_table::header && table != sig_table::sfx) return nullptr;
    const std::uint32_t k = find_key(row, table == sig_table::sfx);
    return k == none ? nullptr : &check_of(k);
}

read_budget largest_check_budget() {
    read_budget b{0, 0};
    for (const format_check* c : checks) {
        b.reads = c->budget.reads > b.reads ? c->budget.reads : b.reads;
        b.bytes = c->budget.bytes > b.bytes ? c->budget.bytes : b.bytes;
    }
    return b;
}

id_result match_confidence(const byte_source& src, const id_match& m, const user_tables* extra, unsigned char* work,
                           std::size_t kept, confidence* out) {
    *out = m.table == sig_table::none ? confidence::none : confidence::low;
    if (m.row < 1) return id_result::ok;
    const std::uint32_t k = key_of(m, extra);
    if (k == none) return id_result::ok;
    const format_check& c = check_of(k);
    return run_check(c, src, m.offset + static_cast<std::uint64_t>(c.keys[k & 0xFFFF].shift), work, kept, out);
}

id_result run_check(const format_check& c, const byte_source& src, std::uint64_t at, unsigned char* work,
                    std::size_t kept, confidence* out) {
    *out = confidence::low;
    format_reader r(src, c.budget, work + kept_after_checks, work, kept < kept_after_checks ? kept : kept_after_checks);
    const confidence level = c.check(r, at);
    if (r.failed()) return id_result::read_error;
    *out = level;
    return id_result::ok;
}

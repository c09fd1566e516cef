// Identification of one file against the three signature tables.
#include "identify.h"

#include <bit>

#include "deep.h"
#include "tables.h"

const type_info unknown_type{"-- unknown --", "", ""};

namespace {

// Header rows at offset 0 indexed by their first byte (bit i of a set: row i); rows at any
// other offset are candidates for every file. Candidates are compared in table order, so the
// row found is the one the plain walk finds, after far fewer comparisons.
constexpr std::size_t header_words = (header_rows + 63) / 64;
using row_set = std::array<std::uint64_t, header_words>;

struct header_index_t {
    std::array<row_set, 256> by_first{};
    row_set any_file{};
};

constexpr header_index_t header_index = [] {
    header_index_t ix;
    for (std::size_t i = 0; i < header_rows; ++i) {
        const sig_entry& e = header_table[i];
        row_set& set = e.offset == 0 ? ix.by_first[sig_byte(e, 0)] : ix.any_file;
        set[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    return ix;
}();

}  // namespace

id_match unknown_match() { return {unknown_type, "application/octet-stream", sig_table::none, 0, 0}; }

int match_header(const unsigned char* head) {
    const row_set& first = header_index.by_first[head[0]];
    for (std::size_t w = 0; w < header_words; ++w) {
        for (std::uint64_t rows = first[w] | header_index.any_file[w]; rows; rows &= rows - 1) {
            const std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(rows));
            if (sig_matches(head + header_table[i].offset, header_table[i])) return static_cast<int>(i);
        }
    }
    return -1;
}

id_result identify_source(const byte_source& src, unsigned flags, unsigned char* work, id_match* out,
                          const user_tables* extra, std::size_t* kept) {
    std::size_t unused = 0;
    if (!kept) kept = &unused;
    *kept = 0;
    // Bytes past the end of the file compare as zero.
    const std::size_t head = extra && extra->head_need > head_window ? extra->head_need : head_window;
    if (!read_window(src, 0, work, head)) return id_result::read_error;
    if (src.size >= 0) *kept = static_cast<std::uint64_t>(src.size) < head ? static_cast<std::size_t>(src.size) : head;

    if ((flags & id_force_sfx) || (work[0] == 'M' && work[1] == 'Z')) {
        if (src.size >= static_cast<std::int64_t>(sfx_min_size)) {
            // The head is already in place; the rest of the window goes behind it.
            const std::size_t n = src.size < static_cast<std::int64_t>(sfx_window) ? static_cast<std::size_t>(src.size) : sfx_window;
            if (n > head && !read_window(src, head, work + head, n - head)) return id_result::read_error;
            if (n > head) *kept = n;
            *out = unknown_match();
            if (find_sfx(work, n, 0, extra, out) || !(flags & id_deep)) return id_result::ok;
            *kept = 0;
            return identify_deep(src, extra, work, out);
        }
    }

    int row = match_header(work);
    if (row >= 0) {
        *out = match_at(sig_table::header, row, header_table[row], header_table[row].offset);
        return id_result::ok;
    }

    // Then the tail table, and only then the rows users added, so that no built-in answer changes.
    *out = unknown_match();
    const std::uint64_t size = src.size < 0 ? 0 : static_cast<std::uint64_t>(src.size);
    const std::size_t tail_need = extra && extra->tail_need > tail_window ? extra->tail_need : tail_window;
    const std::size_t tail = size < tail_need ? static_cast<std::size_t>(size) : tail_need;
    unsigned char* const tail_buf = work + user_window;   // the head stays in front of it for the rows users added
    static_assert(user_window + user_window <= sfx_window, "the head and the tail of user rows both fit the work buffer");
    if (src.size >= static_cast<std::int64_t>(tail_window)) {   // too short, or size unknown: no tail
        if (!read_window(src, size - tail, tail_buf, tail)) return id_result::read_error;
        row = match_fixed(tail_buf + tail - tail_window, rows_of(tail_table));
        if (row >= 0) {
            *out = match_at(sig_table::tail, row, tail_table[row], size - tail_window + tail_table[row].offset);
            return id_result::ok;
        }
    }
    if (!extra) return id_result::ok;
    row = match_fixed(work, extra->header);
    if (row >= 0) {
        const sig_entry& e = extra->header[static_cast<std::size_t>(row)];
        *out = match_at(sig_table::header, static_cast<int>(header_rows) + row, e, e.offset);
        return id_result::ok;
    }
    for (std::size_t i = 0; i < extra->tail.size() && src.size >= static_cast<std::int64_t>(tail_window); ++i) {
        const sig_entry& e = extra->tail[i];
        if (e.offset <= tail && sig_matches(tail_buf + tail - e.offset, e)) {
            *out = match_at(sig_table::tail, static_cast<int>(tail_rows + i), e, size - e.offset);
            return id_result::ok;
        }
    }
    return id_result::ok;
}

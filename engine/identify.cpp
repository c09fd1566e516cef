// Identification of one file against the three signature tables.
#include "identify.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "sfx_scan.h"
#include "tables.h"

const type_info unknown_type{"-- unknown --", "", ""};

namespace {

// Rows of a table without the closing row.
template <std::size_t N>
constexpr std::span<const sig_entry> rows_of(const std::array<sig_entry, N>& t) { return {t.data(), N - 1}; }

void take(id_match* out, sig_table table, int row, const sig_entry& e, std::uint64_t offset) {
    out->info = {e.name, e.extension, e.credit};
    out->table = table;
    out->row = row + 1;
    out->offset = offset;
}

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

int match_header(const unsigned char* window) {
    const row_set& first = header_index.by_first[window[0]];
    for (std::size_t w = 0; w < header_words; ++w) {
        for (std::uint64_t rows = first[w] | header_index.any_file[w]; rows; rows &= rows - 1) {
            const std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(rows));
            if (sig_matches(window + header_table[i].offset, header_table[i])) return static_cast<int>(i);
        }
    }
    return -1;
}

int match_fixed(const unsigned char* window, std::span<const sig_entry> table) {
    for (std::size_t i = 0; i < table.size() && table[i].name; ++i)
        if (sig_matches(window + table[i].offset, table[i])) return static_cast<int>(i);
    return -1;
}

int search_sfx(const unsigned char* buf, std::size_t size, std::size_t* pos) {
    return search_sfx_with(sfx_best_kernel(), buf, size, pos);
}

void identify_source(const id_source& src, int flags, unsigned char* work, id_match* out) {
    *out = {unknown_type, sig_table::none, 0, 0};

    // Bytes past the end of the file compare as zero.
    std::memset(work, 0, head_window);
    src.read_at(src.ctx, 0, work, head_window);

    if ((flags & id_force_sfx) || (work[0] == 'M' && work[1] == 'Z')) {
        const std::int64_t size = src.size(src.ctx);
        if (size >= static_cast<std::int64_t>(sfx_min_size)) {
            // The head is already in place; read the rest of the window behind it.
            const std::size_t n = size < static_cast<std::int64_t>(sfx_window) ? static_cast<std::size_t>(size) : sfx_window;
            std::size_t got = head_window + src.read_at(src.ctx, head_window, work + head_window, n - head_window);
            if (got < n) std::memset(work + got, 0, n - got);   // the file shrank since its size was taken
            std::size_t pos = 0;
            int row = search_sfx(work, n, &pos);
            if (row >= 0) take(out, sig_table::sfx, row, sfx_table[row], pos);
            return;
        }
    }

    int row = match_header(work);
    if (row >= 0) {
        take(out, sig_table::header, row, header_table[row], header_table[row].offset);
        return;
    }

    std::memset(work, 0, tail_window);
    const std::int64_t size = src.size(src.ctx);
    if (size < static_cast<std::int64_t>(tail_window)) return;   // too short, or size unknown: no tail read
    const std::uint64_t tail_at = static_cast<std::uint64_t>(size) - tail_window;
    src.read_at(src.ctx, tail_at, work, tail_window);
    row = match_fixed(work, rows_of(tail_table));
    if (row >= 0) take(out, sig_table::tail, row, tail_table[row], tail_at + tail_table[row].offset);
}

namespace {

#ifdef _WIN32
int seek64(std::FILE* f, std::int64_t off, int whence) { return _fseeki64(f, off, whence); }
std::int64_t tell64(std::FILE* f) { return _ftelli64(f); }
#else
int seek64(std::FILE* f, std::int64_t off, int whence) { return fseeko(f, off, whence); }
std::int64_t tell64(std::FILE* f) { return ftello(f); }
#endif

std::int64_t file_size(void* ctx) {
    auto* f = static_cast<std::FILE*>(ctx);
    if (seek64(f, 0, SEEK_END) != 0) return -1;
    return tell64(f);
}

std::size_t file_read_at(void* ctx, std::uint64_t offset, unsigned char* buf, std::size_t n) {
    auto* f = static_cast<std::FILE*>(ctx);
    if (seek64(f, static_cast<std::int64_t>(offset), SEEK_SET) != 0) return 0;
    return std::fread(buf, 1, n, f);
}

unsigned char work_buffer[sfx_window];

}  // namespace

int identify_path(const char* path, int flags, unsigned char* work, id_match* out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    identify_source({f, file_size, file_read_at}, flags, work, out);
    std::fclose(f);
    return 0;
}

extern "C" int TESMOR_CDECL identify_file(const char* path, type_info* out, int flags) {
    id_match m;
    if (identify_path(path, flags, work_buffer, &m) != 0) return 1;
    *out = m.info;
    return 0;
}

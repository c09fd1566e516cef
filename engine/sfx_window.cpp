// Reading windows of a source, and the SFX search over them.
#include "sfx_window.h"

#include <cstring>

#include "tables.h"

namespace {

constexpr sig_index sfx_index = make_index(rows_of(sfx_table));
static_assert(searchable(rows_of(sfx_table)));

}  // namespace

bool read_window(const byte_source& src, std::uint64_t offset, unsigned char* buf, std::size_t n) {
    std::size_t want = n;
    if (src.size >= 0) {
        const std::uint64_t size = static_cast<std::uint64_t>(src.size);
        want = offset >= size ? 0 : n > size - offset ? static_cast<std::size_t>(size - offset) : n;
    }
    const long long got = want == 0 ? 0 : src.read_at(src.ctx, offset, buf, want);
    if (got < 0 || static_cast<std::uint64_t>(got) > want) return false;
    // Only what the read left: zeroing an executable's whole 200 KiB window first doubled the
    // instructions of identifying it.
    std::memset(buf + got, 0, n - static_cast<std::size_t>(got));
    return true;
}

int search_sfx(const unsigned char* buf, std::size_t size, std::size_t* pos, search_kernel k) {
    if (size <= sfx_margin) return -1;
    return search_table(sfx_index, buf, size, size - sfx_margin - 1, pos, k);
}

bool find_sfx(const unsigned char* buf, std::size_t size, std::uint64_t base, const user_tables* extra, id_match* out) {
    std::size_t pos = 0;
    if (const int row = search_sfx(buf, size, &pos); row >= 0) {
        *out = match_at(sig_table::sfx, row, sfx_table[row], base + pos);
        return true;
    }
    if (!extra || extra->sfx.empty() || size <= sfx_margin) return false;
    const int r = search_table(extra->sfx_index, buf, size, size - sfx_margin - 1, &pos);
    if (r < 0) return false;
    *out = match_at(sig_table::sfx, static_cast<int>(sfx_rows) + r, extra->sfx[static_cast<std::size_t>(r)], base + pos);
    return true;
}


// Identification of arbitrary bytes through identify_source, checked against a plain
// reading of the rules: every position, every row, bytes past the end read as zero.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/identify.h"
#include "engine/sig_search.h"
#include "engine/tables.h"

namespace {

// The bytes under inspection, and the size the source claims for them: the true one,
// none (-1), or more than there is, as when the file shrinks after its size was taken.
struct fuzz_file {
    const std::uint8_t* data;
    std::size_t n;
    std::int64_t claimed;
};

long long fuzz_read_at(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    const auto* f = static_cast<fuzz_file*>(ctx);
    if (offset >= f->n) return 0;
    const std::size_t take = n < f->n - offset ? n : static_cast<std::size_t>(f->n - offset);
    std::memcpy(buf, f->data + offset, take);
    return static_cast<long long>(take);
}

// A row's bytes in the clear, for plain comparisons.
struct plain_row {
    std::array<unsigned char, 64> b;
    std::size_t length, offset;
};

template <std::size_t N>
std::vector<plain_row> unmasked(const std::array<sig_entry, N>& table) {
    std::vector<plain_row> rows;
    for (std::size_t i = 0; table[i].name; ++i) {
        plain_row r{{}, table[i].length, table[i].offset};
        for (std::size_t k = 0; k < r.length; ++k) r.b[k] = sig_byte(table[i], k);
        rows.push_back(r);
    }
    return rows;
}

const std::vector<plain_row> plain_sfx = unmasked(sfx_table);
const std::vector<plain_row> plain_header = unmasked(header_table);
const std::vector<plain_row> plain_tail = unmasked(tail_table);

// The SFX rows by their first byte, in table order: a row whose first byte differs from the
// byte at a position cannot stand there, so the plain loop need not compare it.
const std::array<std::vector<int>, 256> sfx_by_first = [] {
    std::array<std::vector<int>, 256> by;
    for (std::size_t i = 0; i < plain_sfx.size(); ++i) by[plain_sfx[i].b[0]].push_back(static_cast<int>(i));
    return by;
}();

// A plain loop rather than memcmp, which the sanitizer's interceptor makes slow.
bool same(const unsigned char* at, const plain_row& r) {
    for (std::size_t k = 0; k < r.length; ++k)
        if (at[k] != r.b[k]) return false;
    return true;
}

// First row whose bytes stand at window + its offset; the window is zero-padded as needed.
int first_fixed(const std::vector<plain_row>& rows, const unsigned char* window) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (same(window + rows[i].offset, rows[i])) return static_cast<int>(i);
    return -1;
}

// Every position p with p + 26 <= n, every row that can stand there: the first hit.
int plain_search(const unsigned char* buf, std::size_t n, std::size_t* pos) {
    for (std::size_t p = 0; p + 26 <= n; ++p)
        for (int i : sfx_by_first[buf[p]])
            if (same(buf + p, plain_sfx[i])) {
                *pos = p;
                return i;
            }
    return -1;
}

id_match hit(sig_table t, int row, const sig_entry& e, std::uint64_t off) {
    return {{e.name, e.extension, e.credit}, e.mime, t, row + 1, off};
}

const id_match unknown = unknown_match();

// The answer of the SFX scan, computed the slow way from the bytes padded with zeros.
id_match expected_sfx(const fuzz_file& f, const std::vector<unsigned char>& padded) {
    const std::size_t window = f.claimed < static_cast<std::int64_t>(sfx_window) ? f.claimed : sfx_window;
    // Past the end of the bytes every position holds zeros, like the one at the end: stop there.
    std::size_t pos = 0;
    const int r = plain_search(padded.data(), window < f.n + 26 ? window : f.n + 26, &pos);
    return r >= 0 ? hit(sig_table::sfx, r, sfx_table[r], pos) : unknown;
}

// What identification must answer; sfx is the answer of the SFX scan.
id_match expected(const fuzz_file& f, const std::vector<unsigned char>& padded, unsigned flags, const id_match& sfx) {
    if ((flags & id_force_sfx) || (padded[0] == 'M' && padded[1] == 'Z'))
        if (f.claimed > 512) return sfx;
    // The head is never read past its window.
    unsigned char head[head_window] = {};
    std::memcpy(head, padded.data(), f.n < head_window ? f.n : head_window);
    if (int r = first_fixed(plain_header, head); r >= 0)
        return hit(sig_table::header, r, header_table[r], header_table[r].offset);
    if (f.claimed >= static_cast<std::int64_t>(tail_window)) {
        const std::uint64_t base = static_cast<std::uint64_t>(f.claimed) - tail_window;
        unsigned char tail[tail_window] = {};
        for (std::size_t k = 0; k < tail_window; ++k)
            if (base + k < f.n) tail[k] = f.data[base + k];
        if (int r = first_fixed(plain_tail, tail); r >= 0)
            return hit(sig_table::tail, r, tail_table[r], base + tail_table[r].offset);
    }
    return unknown;
}

unsigned char work[sfx_window];

}  // namespace

// The first byte picks the size the source claims (mostly the true one); the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzz_file f{data + 1, size - 1, 0};
    const std::int64_t n = static_cast<std::int64_t>(f.n);
    switch (data[0] & 7) {
    case 5: f.claimed = -1; break;
    case 6: f.claimed = n + 1 + (data[0] >> 3) * 97; break;
    case 7: f.claimed = n + static_cast<std::int64_t>(sfx_window); break;
    default: f.claimed = n;
    }
    // Kept across inputs, so that its memory is allocated once.
    static std::vector<unsigned char> padded;
    padded.assign(f.data, f.data + f.n);
    padded.resize(f.n + head_window + 64, 0);

    const id_match sfx = f.claimed > 512 ? expected_sfx(f, padded) : unknown;
    // The engine fills and reads no more of the buffer than the claimed size: poison up to 4 KiB
    // past that, which shows a read beyond it as well as poisoning the whole 200 KiB would, at a
    // fraction of the cost for the many small inputs.
    const std::size_t reach = f.claimed > static_cast<std::int64_t>(head_window) ? static_cast<std::size_t>(f.claimed) : head_window;
    const std::size_t poison = reach + 4096 < sizeof work ? reach + 4096 : sizeof work;
    for (unsigned flags : {0u, id_force_sfx, id_force_sfx | 0x7Eu}) {
        // Poison the buffer so that a read of bytes the engine never filled shows up as a mismatch.
        std::memset(work, 0xA7, poison);
        id_match got;
        if (identify_source({&f, f.claimed, fuzz_read_at}, flags, work, &got) != id_result::ok) std::abort();
        const id_match want = expected(f, padded, flags, sfx);
        if (got.table != want.table || got.row != want.row || got.offset != want.offset || got.info.name != want.info.name ||
            got.info.extension != want.info.extension || got.info.credit != want.info.credit ||
            std::strcmp(got.mime, want.mime) != 0) {
            std::fprintf(stderr, "flags %u claimed %lld: got table %d row %d offset %llu, want table %d row %d offset %llu\n",
                         flags, static_cast<long long>(f.claimed), static_cast<int>(got.table), got.row,
                         static_cast<unsigned long long>(got.offset), static_cast<int>(want.table), want.row,
                         static_cast<unsigned long long>(want.offset));
            std::abort();
        }
    }

    // The search alone, over the raw bytes, against the plain loop: through every kernel this
    // processor runs, not only the fastest, which identification uses.
    std::size_t want_pos = 0;
    const int want_row = plain_search(data, size, &want_pos);
    for (search_kernel k : {search_kernel::pairs, search_kernel::ssse3, search_kernel::avx2}) {
        if (!search_kernel_available(k)) continue;
        std::size_t pos = 0;
        const int row = search_sfx(data, size, &pos, k);
        if (row != want_row || (row >= 0 && pos != want_pos)) std::abort();
    }
    return 0;
}

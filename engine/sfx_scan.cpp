// The SFX search: a byte-pair filter, and nibble-table filters over 16 or 32
// positions at a time that leave only a few candidate positions to compare.
#include "sfx_scan.h"

#include <array>
#include <bit>
#include <cstdint>

#include "tables.h"

#if defined(__GNUC__) && defined(__x86_64__)
#define TESMOR_SFX_SSSE3 1
#include <immintrin.h>
// Windows keeps the stack only 16-byte aligned, too little for spilled 32-byte registers.
#ifndef _WIN32
#define TESMOR_SFX_AVX2 1
#endif
#endif

namespace {

// Every row is at least three bytes long: the filters look at three bytes of each position.
constexpr std::size_t filter_bytes = 3;
static_assert([] {
    for (std::size_t i = 0; i < sfx_rows; ++i)
        if (sfx_table[i].length < filter_bytes) return false;
    return true;
}());

// For each byte value, one bit per row that begins with it (bit i: row i).
static_assert(sfx_rows <= 64);
constexpr auto rows_by_first = [] {
    std::array<std::uint64_t, 256> rows{};
    for (std::size_t i = 0; i < sfx_rows; ++i) rows[sig_byte(sfx_table[i], 0)] |= std::uint64_t{1} << i;
    return rows;
}();

// The first row matching at `at`, in table order: only the rows that begin with its byte are compared.
int row_at(const unsigned char* at) {
    for (std::uint64_t rows = rows_by_first[at[0]]; rows; rows &= rows - 1) {
        const int i = std::countr_zero(rows);
        if (sig_matches(at, sfx_table[static_cast<std::size_t>(i)])) return i;
    }
    return -1;
}

// One bit per byte pair that begins some row.
constexpr auto sfx_pairs = [] {
    std::array<std::uint64_t, 65536 / 64> bits{};
    for (std::size_t i = 0; i < sfx_rows; ++i) {
        unsigned pair = sig_byte(sfx_table[i], 0) | sig_byte(sfx_table[i], 1) << 8;
        bits[pair >> 6] |= std::uint64_t{1} << (pair & 63);
    }
    return bits;
}();

// Positions from..last, one at a time.
int scan_pairs(const unsigned char* buf, std::size_t from, std::size_t last, std::size_t* pos) {
    for (std::size_t p = from; p <= last; ++p) {
        unsigned pair = buf[p] | buf[p + 1] << 8;
        if (!(sfx_pairs[pair >> 6] >> (pair & 63) & 1)) continue;
        if (int row = row_at(buf + p); row >= 0) {
            *pos = p;
            return row;
        }
    }
    return -1;
}

#ifdef TESMOR_SFX_SSSE3

// Rows fall into eight buckets. For each of the first three bytes of a position, one table
// by low nibble and one by high nibble give the buckets whose rows may have that byte there;
// a position stays a candidate when some bucket survives all six lookups. Every row that
// matches keeps its bucket, so no match is lost; rows with close first bytes share a
// bucket, which keeps the nibble combinations that no row has (false candidates) few.
struct nibble_tables {
    std::array<std::array<unsigned char, 16>, filter_bytes> lo{}, hi{};
};

constexpr nibble_tables nibbles = [] {
    std::array<bool, 256> first{};
    for (std::size_t i = 0; i < sfx_rows; ++i) first[sig_byte(sfx_table[i], 0)] = true;
    std::size_t distinct = 0;
    for (bool f : first) distinct += f;
    nibble_tables t;
    for (std::size_t i = 0; i < sfx_rows; ++i) {
        const unsigned char b0 = sig_byte(sfx_table[i], 0);
        std::size_t rank = 0;
        for (std::size_t v = 0; v < b0; ++v) rank += first[v];
        const unsigned bit = 1u << (rank * 8 / distinct);
        for (std::size_t j = 0; j < filter_bytes; ++j) {
            const unsigned char b = sig_byte(sfx_table[i], j);
            t.lo[j][b & 15] |= bit;
            t.hi[j][b >> 4] |= bit;
        }
    }
    return t;
}();

// Checks the candidates of one block (bit k: position p + k), earliest first.
int check_hits(const unsigned char* buf, std::size_t p, std::uint32_t hits, std::size_t last, std::size_t* pos) {
    for (; hits; hits &= hits - 1) {
        const std::size_t q = p + static_cast<std::size_t>(std::countr_zero(hits));
        if (q > last) return -1;
        if (int row = row_at(buf + q); row >= 0) {
            *pos = q;
            return row;
        }
    }
    return -2;   // nothing here; go on
}

__attribute__((target("ssse3"))) int scan_ssse3(const unsigned char* buf, std::size_t size, std::size_t* pos) {
    const std::size_t last = size - sfx_margin - 1;
    __m128i lo[filter_bytes], hi[filter_bytes];
    for (std::size_t j = 0; j < filter_bytes; ++j) {
        lo[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles.lo[j].data()));
        hi[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles.hi[j].data()));
    }
    const __m128i low4 = _mm_set1_epi8(0x0F), zero = _mm_setzero_si128();
    std::size_t p = 0;
    // A block reads 16 + 2 bytes; the few positions left after the last whole block go one by one.
    for (; p <= last && p + 16 + filter_bytes - 1 <= size; p += 16) {
        __m128i m = _mm_set1_epi8(-1);
        for (std::size_t j = 0; j < filter_bytes; ++j) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + p + j));
            const __m128i l = _mm_shuffle_epi8(lo[j], _mm_and_si128(v, low4));
            const __m128i h = _mm_shuffle_epi8(hi[j], _mm_and_si128(_mm_srli_epi16(v, 4), low4));
            m = _mm_and_si128(m, _mm_and_si128(l, h));
        }
        const std::uint32_t hits = ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(m, zero))) & 0xFFFF;
        if (hits)
            if (int r = check_hits(buf, p, hits, last, pos); r != -2) return r;
    }
    return p <= last ? scan_pairs(buf, p, last, pos) : -1;
}

#endif

#ifdef TESMOR_SFX_AVX2

__attribute__((target("avx2"))) int scan_avx2(const unsigned char* buf, std::size_t size, std::size_t* pos) {
    const std::size_t last = size - sfx_margin - 1;
    __m256i lo[filter_bytes], hi[filter_bytes];
    for (std::size_t j = 0; j < filter_bytes; ++j) {
        lo[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles.lo[j].data())));
        hi[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles.hi[j].data())));
    }
    const __m256i low4 = _mm256_set1_epi8(0x0F), zero = _mm256_setzero_si256();
    std::size_t p = 0;
    for (; p <= last && p + 32 + filter_bytes - 1 <= size; p += 32) {
        __m256i m = _mm256_set1_epi8(-1);
        for (std::size_t j = 0; j < filter_bytes; ++j) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + p + j));
            const __m256i l = _mm256_shuffle_epi8(lo[j], _mm256_and_si256(v, low4));
            const __m256i h = _mm256_shuffle_epi8(hi[j], _mm256_and_si256(_mm256_srli_epi16(v, 4), low4));
            m = _mm256_and_si256(m, _mm256_and_si256(l, h));
        }
        const std::uint32_t hits = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, zero)));
        if (hits)
            if (int r = check_hits(buf, p, hits, last, pos); r != -2) return r;
    }
    return p <= last ? scan_pairs(buf, p, last, pos) : -1;
}

#endif

}  // namespace

bool sfx_kernel_available(sfx_kernel k) {
    switch (k) {
    case sfx_kernel::pairs: return true;
    case sfx_kernel::ssse3:
#ifdef TESMOR_SFX_SSSE3
        return __builtin_cpu_supports("ssse3");
#else
        return false;
#endif
    case sfx_kernel::avx2:
#ifdef TESMOR_SFX_AVX2
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

sfx_kernel sfx_best_kernel() {
    static const sfx_kernel best = sfx_kernel_available(sfx_kernel::avx2)    ? sfx_kernel::avx2
                                   : sfx_kernel_available(sfx_kernel::ssse3) ? sfx_kernel::ssse3
                                                                             : sfx_kernel::pairs;
    return best;
}

int search_sfx_with(sfx_kernel k, const unsigned char* buf, std::size_t size, std::size_t* pos) {
    if (size <= sfx_margin) return -1;
    switch (k) {
#ifdef TESMOR_SFX_AVX2
    case sfx_kernel::avx2: return scan_avx2(buf, size, pos);
#endif
#ifdef TESMOR_SFX_SSSE3
    case sfx_kernel::ssse3: return scan_ssse3(buf, size, pos);
#endif
    default: break;
    }
    return scan_pairs(buf, 0, size - sfx_margin - 1, pos);
}

// Counting and entropy, free of platform code; files are read through the library's file layer.
#include "entropy.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstring>

#include "parallel.h"
#include "tesmor/tesmor_errors.h"

namespace {

// Counting into one table makes each increment wait for the previous store whenever bytes
// repeat; four tables, one per byte lane of a 32-bit word, keep the increments independent.
constexpr int lanes = 4;

// Each 32-bit lane counter takes at most a quarter of this before it is added to the 64-bit totals.
constexpr std::size_t pass_bytes = std::size_t{1} << 30;

inline std::uint32_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void count_pass(const unsigned char* p, std::size_t n, byte_counts* c) {
    static_assert(pass_bytes / lanes * 2 < 0xFFFFFFFFu, "lane counters cannot overflow within a pass");
    std::uint32_t t[lanes][256] = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const std::uint32_t a = load32(p + i), b = load32(p + i + 4), d = load32(p + i + 8), e = load32(p + i + 12);
        ++t[0][a & 0xFF], ++t[1][(a >> 8) & 0xFF], ++t[2][(a >> 16) & 0xFF], ++t[3][a >> 24];
        ++t[0][b & 0xFF], ++t[1][(b >> 8) & 0xFF], ++t[2][(b >> 16) & 0xFF], ++t[3][b >> 24];
        ++t[0][d & 0xFF], ++t[1][(d >> 8) & 0xFF], ++t[2][(d >> 16) & 0xFF], ++t[3][d >> 24];
        ++t[0][e & 0xFF], ++t[1][(e >> 8) & 0xFF], ++t[2][(e >> 16) & 0xFF], ++t[3][e >> 24];
    }
    for (; i < n; ++i) ++t[0][p[i]];
    for (int v = 0; v < 256; ++v) {
        std::uint64_t sum = 0;
        for (int l = 0; l < lanes; ++l) sum += t[l][v];
        c->count[v] += sum;
    }
    c->total += n;
}

}  // namespace

void clear_counts(byte_counts* c) { *c = byte_counts{}; }

void count_bytes(const unsigned char* p, std::size_t n, byte_counts* c) {
    while (n > 0) {
        const std::size_t take = n < pass_bytes ? n : pass_bytes;
        count_pass(p, take, c);
        p += take;
        n -= take;
    }
}

void add_counts(const byte_counts* from, byte_counts* to) {
    for (int v = 0; v < 256; ++v) to->count[v] += from->count[v];
    to->total += from->total;
}

double entropy_bits(const byte_counts* c) {
    // In ascending byte order and in this form, so that the same file always gives the same last digit.
    double h = 0;
    const double n = static_cast<double>(c->total);
    for (int v = 0; v < 256; ++v) {
        if (c->count[v] == 0) continue;
        const double p = static_cast<double>(c->count[v]) / n;
        h += -p * std::log(p) / std::log(2.0);
    }
    return h;
}

namespace {

// Bytes each thread reads at a time into its own buffer: small enough to stay in the core's
// cache from the read to the count. Counting out of page-cache pages mapped into the process
// runs at half the speed (each 4 KiB page is a cold start for the prefetcher and the TLB).
constexpr std::size_t piece_bytes = 256 * 1024;

// Below this many bytes a thread costs more than it saves.
constexpr std::size_t min_share = std::size_t{1} << 20;

// Blocks of a profile are counted this many file bytes at a time, their entropies kept until
// the window is done and then reported in order; larger blocks are counted one after the other,
// each on every thread.
constexpr std::uint64_t window_bytes = std::uint64_t{64} << 20;
constexpr std::uint64_t window_blocks = 1u << 16;
constexpr std::uint64_t large_block = window_bytes / 8;

// The threads of one measure and a read buffer for each.
struct crew {
    const sys_file* f;
    unsigned size;
    std::vector<unsigned char> buffers;

    crew(const sys_file& file, unsigned threads) :
        f(&file), size(threads_for(threads, file.size, min_share)), buffers(std::size_t{size} * piece_bytes) {}
    unsigned char* buffer(unsigned k) { return buffers.data() + std::size_t{k} * piece_bytes; }
};

// Runs job(k, buffer) for k in 0 .. parts - 1 (parts at most the crew's size), each with its
// own buffer; false when any job returned false.
template <class Job>
bool run_crew(crew& c, unsigned parts, const Job& job) {
    std::vector<char> ok(parts, 0);
    run_parts(parts, [&](unsigned k) { ok[k] = job(k, c.buffer(k)); });
    return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
}

// Reads exactly n bytes at offset into buf; false when the file ends first (it shrank) or a
// read fails.
bool read_piece(const sys_file& f, std::uint64_t offset, unsigned char* buf, std::size_t n) {
    return file_read_at(f, offset, buf, n) == static_cast<long long>(n);
}

// Adds the bytes from..to of the file to out, piece by piece through buf.
bool count_file_range(const sys_file& f, std::uint64_t from, std::uint64_t to, unsigned char* buf, byte_counts* out) {
    while (from < to) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, piece_bytes));
        if (!read_piece(f, from, buf, n)) return false;
        count_bytes(buf, n, out);
        from += n;
    }
    return true;
}

// Adds the bytes from..to to out on every thread of the crew. The threads take pieces in turn
// (k, k + parts, ...), so the file is read front to back as the system's read-ahead expects;
// each counts into its own table and the tables are summed, a sum that does not depend on order.
bool count_range(crew& c, std::uint64_t from, std::uint64_t to, byte_counts* out) {
    const unsigned parts = threads_for(c.size, to - from, min_share);
    const std::uint64_t pieces = (to - from + piece_bytes - 1) / piece_bytes;
    std::vector<byte_counts> sub(parts);
    const bool ok = run_crew(c, parts, [&](unsigned k, unsigned char* buf) {
        clear_counts(&sub[k]);
        for (std::uint64_t i = k; i < pieces; i += parts) {
            const std::uint64_t at = from + i * piece_bytes;
            if (!count_file_range(*c.f, at, std::min(to, at + piece_bytes), buf, &sub[k])) return false;
        }
        return true;
    });
    for (const byte_counts& s : sub) add_counts(&s, out);
    return ok;
}

// Counts blocks first..first + count - 1 of a profile, sharing them out between the threads in
// runs that fill a piece; each block's entropy goes to entropy[b - first] and every byte to whole.
bool count_blocks(crew& c, std::uint64_t block_size, std::uint64_t first, std::uint64_t count, double* entropy,
                  byte_counts* whole) {
    const std::uint64_t size = c.f->size;
    const std::uint64_t per_run = std::max<std::uint64_t>(1, piece_bytes / block_size);
    const std::uint64_t runs = (count + per_run - 1) / per_run;
    const unsigned parts =
        static_cast<unsigned>(std::min<std::uint64_t>(threads_for(c.size, count * block_size, min_share), runs));
    std::vector<byte_counts> sub(parts);
    const bool ok = run_crew(c, parts, [&](unsigned k, unsigned char* buf) {
        clear_counts(&sub[k]);
        byte_counts one;
        for (std::uint64_t r = k; r < runs; r += parts) {
            const std::uint64_t b0 = r * per_run, b1 = std::min(count, b0 + per_run);
            const std::uint64_t from = (first + b0) * block_size, to = std::min(size, (first + b1) * block_size);
            // Small blocks come in one read for the run; a block larger than a piece is read piece by piece.
            const bool in_buffer = block_size <= piece_bytes;
            if (in_buffer && !read_piece(*c.f, from, buf, static_cast<std::size_t>(to - from))) return false;
            for (std::uint64_t b = b0; b < b1; ++b) {
                const std::uint64_t at = (first + b) * block_size, end = std::min(size, at + block_size);
                clear_counts(&one);
                if (in_buffer) count_bytes(buf + (at - from), static_cast<std::size_t>(end - at), &one);
                else if (!count_file_range(*c.f, at, end, buf, &one)) return false;
                entropy[b] = entropy_bits(&one);
                add_counts(&one, &sub[k]);
            }
        }
        return true;
    });
    for (const byte_counts& s : sub) add_counts(&s, whole);
    return ok;
}

}  // namespace

int measure_file(const sys_file& f, unsigned threads, byte_counts* out) {
    clear_counts(out);
    if (f.size == 0) return TESMOR_E_EMPTY;
    crew c(f, threads);
    return count_range(c, 0, f.size, out) ? TESMOR_OK : TESMOR_E_READ;
}

int measure_blocks(const sys_file& f, unsigned threads, std::uint64_t block_size, byte_counts* whole, block_fn fn,
                   void* ctx) {
    clear_counts(whole);
    if (f.size == 0) return TESMOR_E_EMPTY;
    crew c(f, threads);
    if (block_size >= large_block) {
        byte_counts block;
        for (std::uint64_t at = 0; at < f.size; at += block_size) {
            const std::uint64_t end = std::min(f.size, at + block_size);
            clear_counts(&block);
            if (!count_range(c, at, end, &block)) return TESMOR_E_READ;
            fn(ctx, at, end - at, entropy_bits(&block));
            add_counts(&block, whole);
        }
        return TESMOR_OK;
    }
    const std::uint64_t blocks = (f.size + block_size - 1) / block_size;
    const std::uint64_t per_window = std::min(window_blocks, window_bytes / block_size);
    std::vector<double> entropy(static_cast<std::size_t>(std::min(blocks, per_window)));
    for (std::uint64_t first = 0; first < blocks; first += per_window) {
        const std::uint64_t count = std::min(per_window, blocks - first);
        if (!count_blocks(c, block_size, first, count, entropy.data(), whole)) return TESMOR_E_READ;
        for (std::uint64_t b = 0; b < count; ++b) {
            const std::uint64_t at = (first + b) * block_size;
            fn(ctx, at, std::min(f.size, at + block_size) - at, entropy[b]);
        }
    }
    return TESMOR_OK;
}

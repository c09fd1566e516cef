// The converter's two methods (body search, PE overlay) and the copy they end in.
#include "carve.h"

#include <array>
#include <bit>
#include <cstdarg>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr carve_entry row(sigdb::sig_span name, const char* extension, unsigned char offset, sigdb::sig_span s) {
    return {name, extension, s.bytes, static_cast<unsigned char>(s.length), offset};
}

}  // namespace

using sigdb::sig;

// Rows 1 to 7 are archives, searched for in this order at each position; rows 1 to 11
// name an overlay by its first bytes. Row 0 is the default and has no signature.
constexpr carve_entry carve_table[carve_rows + 1] = {
    row(sig<"unknown type">,           ".ovr", 0, {nullptr, 0}),                                              // 0
    row(sig<"ZIP archive">,            ".zip", 0, sig<"\x50\x4B\x03\x04">),                                      // 1
    row(sig<"ZIP archive">,            ".zip", 0, sig<"\x50\x4B\x30\x30\x50\x4B">),                              // 2
    row(sig<"RAR archive">,            ".rar", 0, sig<"\x52\x61\x72\x21">),                                      // 3
    row(sig<"CAB arhcive">,            ".cab", 0, sig<"\x4D\x53\x43\x46">),                                      // 4
    row(sig<"UHARC arhcive">,          ".uha", 0, sig<"\x55\x48\x41">),                                          // 5
    row(sig<"7-ZIP arhcive">,          ".7z",  0, sig<"\x37\x7A\xBC\xAF\x27\x1C">),                              // 6
    row(sig<"ACE archive">,            ".ace", 7, sig<"\x2A\x2A\x41\x43\x45\x2A\x2A">),                          // 7: the header begins 7 bytes before its text
    row(sig<"NSIS install data">,      ".dat", 0, sig<"\x00\x00\x00\x00">),                                      // 8
    row(sig<"NSIS uninstall data">,    ".dat", 0, sig<"\x01\x00\x00\x00">),                                      // 9
    row(sig<"Install Shield data">,    ".dat", 0, sig<"\x49\x6E\x73\x74\x61\x6C\x6C\x53\x68\x69\x65\x6C\x64">),  // 10
    row(sig<"Inno Setup data (zlib)">, ".dat", 0, sig<"\x7A\x6C\x62\x1A">),                                      // 11
    {},
};

static_assert([] {
    for (int r = 1; r < carve_rows; ++r)
        if (carve_table[r].length == 0 || carve_table[r].offset + carve_table[r].length > carve_window) return false;
    for (int r = 0; r < carve_rows; ++r)
        if (carve_table[r].name.length >= sizeof(carve_text{}.s)) return false;
    return carve_table[0].length == 0 && carve_table[carve_rows].name.bytes == nullptr;
}(), "every signature fits the 14-byte window, every name a carve_text; row 0 has no signature, a null row closes");

namespace {

constexpr unsigned char carve_byte(const carve_entry& e, std::size_t i) { return e.signature[i] ^ sig_mask; }

constexpr std::size_t max_offset = [] {
    std::size_t m = 0;
    for (int r = 1; r <= carve_archive_rows; ++r) m = carve_table[r].offset > m ? carve_table[r].offset : m;
    return m;
}();

// Every archive row is at least two bytes long, so a position is looked at only when
// its two bytes begin some row's signature: a handful of distinct pairs.
static_assert([] {
    for (int r = 1; r <= carve_archive_rows; ++r)
        if (carve_table[r].length < 2) return false;
    return true;
}());

struct byte_pair {
    unsigned char first, second;
};

constexpr unsigned pair_of(const carve_entry& e) { return carve_byte(e, 0) | carve_byte(e, 1) << 8; }

constexpr std::array<std::uint64_t, 65536 / 64> pair_bits = [] {
    std::array<std::uint64_t, 65536 / 64> bits{};
    for (int r = 1; r <= carve_archive_rows; ++r) bits[pair_of(carve_table[r]) >> 6] |= std::uint64_t{1} << (pair_of(carve_table[r]) & 63);
    return bits;
}();

constexpr std::size_t pair_count = [] {
    std::size_t n = 0;
    for (std::uint64_t w : pair_bits) n += static_cast<std::size_t>(std::popcount(w));
    return n;
}();

[[maybe_unused]] constexpr std::array<byte_pair, pair_count> pairs = [] {
    std::array<byte_pair, pair_count> out{};
    std::size_t n = 0;
    for (unsigned p = 0; p < 65536; ++p)
        if (pair_bits[p >> 6] >> (p & 63) & 1) out[n++] = {static_cast<unsigned char>(p & 0xFF), static_cast<unsigned char>(p >> 8)};
    return out;
}();

bool is_pair(const unsigned char* at) {
    const unsigned p = at[0] | at[1] << 8;
    return pair_bits[p >> 6] >> (p & 63) & 1;
}

bool matches_at(const unsigned char* at, const carve_entry& e) {
    for (std::size_t k = 0; k < e.length; ++k)
        if (at[k] != carve_byte(e, k)) return false;
    return true;
}

// The first q in [q, end) whose two bytes may begin a row's signature, or end.
// buf[end] must be readable: the pair at end - 1 is looked at whole.
std::size_t next_candidate(const unsigned char* buf, std::size_t q, std::size_t end) {
#if defined(__SSE2__)
    while (q + 16 <= end) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + q));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + q + 1));
        __m128i hit = _mm_setzero_si128();
        for (const byte_pair& p : pairs)
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(v0, _mm_set1_epi8(static_cast<char>(p.first))),
                                                  _mm_cmpeq_epi8(v1, _mm_set1_epi8(static_cast<char>(p.second)))));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask) return q + static_cast<std::size_t>(__builtin_ctz(mask));
        q += 16;
    }
#endif
    while (q < end && !is_pair(buf + q)) ++q;
    return q;
}

#ifdef _WIN32
int seek64(std::FILE* f, std::uint64_t off, int whence) {
    return off > INT64_MAX ? -1 : _fseeki64(f, static_cast<long long>(off), whence);
}
long long tell64(std::FILE* f) { return _ftelli64(f); }
#else
int seek64(std::FILE* f, std::uint64_t off, int whence) {
    return off > INT64_MAX ? -1 : fseeko(f, static_cast<off_t>(off), whence);
}
long long tell64(std::FILE* f) { return ftello(f); }
#endif

void log_line(const carve_job* job, const char* format, ...) __attribute__((format(printf, 2, 3)));

void log_line(const carve_job* job, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    job->log(job->user, line);
}

unsigned le16(const unsigned char* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool read_at(std::FILE* f, std::uint64_t at, unsigned char* buf, std::size_t n) {
    return seek64(f, at, SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
}

// Where the data after the sections begins, or 0 when the file is not a PE executable
// we can read. Every field is checked against the file size before it is trusted.
bool overlay_start(std::FILE* f, std::uint64_t size, unsigned char* work, std::uint64_t* start) {
    unsigned char dos[64], nt[24], opt[40];
    if (size < sizeof dos || !read_at(f, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const std::uint64_t nt_at = le32(dos + 60);
    if (nt_at + sizeof nt > size || !read_at(f, nt_at, nt, sizeof nt)) return false;
    if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0) return false;
    const unsigned sections = le16(nt + 6);
    const unsigned opt_size = le16(nt + 20);
    if (sections == 0 || opt_size < sizeof opt) return false;
    const std::uint64_t table_at = nt_at + sizeof nt + opt_size;
    constexpr std::size_t section_size = 40;
    if (table_at + std::uint64_t{sections} * section_size > size) return false;
    if (!read_at(f, nt_at + sizeof nt, opt, sizeof opt)) return false;
    const unsigned magic = le16(opt);
    if (magic != 0x10B && magic != 0x20B) return false;   // PE32, PE32+: FileAlignment is at 36 in both
    const std::uint64_t alignment = le32(opt + 36);

    // Sections need not stand in file order: the data ends where the furthest one ends.
    std::uint64_t end = 0;
    if (seek64(f, table_at, SEEK_SET) != 0) return false;
    for (unsigned left = sections; left > 0;) {
        const unsigned n = left < carve_block / section_size ? left : carve_block / section_size;
        if (std::fread(work, section_size, n, f) != n) return false;
        for (unsigned i = 0; i < n; ++i) {
            const unsigned char* s = work + i * section_size;
            const std::uint64_t raw_size = le32(s + 16), raw_at = le32(s + 20);
            if (raw_size != 0 && raw_at + raw_size > end) end = raw_at + raw_size;
        }
        left -= n;
    }
    if (alignment != 0 && (alignment & (alignment - 1)) == 0) end = (end + alignment - 1) & ~(alignment - 1);
    *start = end;
    return true;
}

}  // namespace

carve_text carve_name(int row) {
    carve_text t{};
    const sigdb::sig_span& n = carve_table[row].name;
    for (std::size_t i = 0; i < n.length; ++i) t.s[i] = static_cast<char>(n.bytes[i] ^ sig_mask);
    return t;
}

int classify_overlay(const unsigned char* head) {
    for (int r = 1; r < carve_rows; ++r)
        if (matches_at(head + carve_table[r].offset, carve_table[r])) return r;
    return 0;
}

int carve_find(const unsigned char* buf, std::size_t size, std::size_t* pos) {
    if (size < carve_window + 1) return 0;
    const std::size_t last = size - carve_window - 1;   // last position p
    const std::size_t q_end = last + max_offset + 1;     // signatures begin at p + offset; q_end < size
    std::size_t best = SIZE_MAX;
    int best_row = 0;
    for (std::size_t q = next_candidate(buf, 0, q_end); q < q_end; q = next_candidate(buf, q + 1, q_end)) {
        // A row with an offset can begin before a hit already found at a smaller q.
        if (best != SIZE_MAX && q > best + max_offset) break;
        for (int r = 1; r <= carve_archive_rows; ++r) {
            const carve_entry& e = carve_table[r];
            if (q < e.offset || q - e.offset > last) continue;
            const std::size_t p = q - e.offset;
            if ((p < best || (p == best && r < best_row)) && matches_at(buf + q, e)) {
                best = p;
                best_row = r;
            }
        }
    }
    if (best_row) *pos = best;
    return best_row;
}

int write_out(const carve_job* job, std::FILE* input, std::uint64_t from, int row) {
    char* name = job->output_name;
    if (name[0] == '\0') {
        const char* ext = carve_table[row].extension;
        const std::size_t a = std::strlen(job->input), b = std::strlen(ext);
        if (a + b >= carve_name_size) {
            job->log(job->user, "Error: output file name is too long !\r\n");
            return 0;
        }
        std::memcpy(name, job->input, a);
        std::memcpy(name + a, ext, b + 1);
    }
    if (job->output_chosen) job->output_chosen(job->user, name);
    if (job->same_file && job->same_file(job->user, job->input, name)) {
        job->log(job->user, "Error: output file is the input file !\r\n");
        return 0;
    }
    std::FILE* out = std::fopen(name, "wb");
    if (!out) {
        job->log(job->user, "Error: cannot open output file !\r\n");
        return 0;
    }
    bool read_failed = seek64(input, from, SEEK_SET) != 0;
    bool write_failed = false;
    while (!read_failed) {
        const std::size_t n = std::fread(job->work, 1, carve_block, input);
        if (n == 0) {
            read_failed = std::ferror(input) != 0;
            break;
        }
        if (std::fwrite(job->work, 1, n, out) != n) {
            write_failed = true;
            break;
        }
    }
    // A buffered write can fail only when the last block is flushed.
    if (std::fclose(out) != 0) write_failed = true;
    if (write_failed) {
        job->log(job->user, "Error: cannot write output file !\r\n");
        return 0;
    }
    if (read_failed) {
        job->log(job->user, "Error: cannot read input file !\r\n");
        return 0;
    }
    job->log(job->user, "Done.\r\n");
    return 1;
}

int carve_search(const carve_job* job, std::uint64_t start) {
    std::FILE* f = std::fopen(job->input, "rb");
    if (!f) {
        job->log(job->user, "Error: cannot open input file !\r\n");
        return 0;
    }
    if (start != 0 && seek64(f, start, SEEK_SET) != 0) {
        log_line(job, "Error: cannot seek input file to offset 0x%08llX !\r\n", static_cast<unsigned long long>(start));
        std::fclose(f);
        return 0;
    }
    // The last 14 bytes of each block are kept in front of the next one, so every
    // position is looked at once, headers across a block border included.
    unsigned char* work = job->work;
    std::uint64_t base = start;   // file offset of work[0]
    std::size_t have = 0;
    int found = 0;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t n = std::fread(work + have, 1, carve_block - have, f);
        if (n == 0) break;
        have += n;
        found = carve_find(work, have, &pos);
        if (found) break;
        if (have > carve_window) {
            std::memmove(work, work + have - carve_window, carve_window);
            base += have - carve_window;
            have = carve_window;
        }
    }
    int done = 0;
    if (found) {
        const std::uint64_t at = base + pos;
        log_line(job, "Found %s at offset 0x%08llX\r\n", carve_name(found).s, static_cast<unsigned long long>(at));
        done = write_out(job, f, at, found);
    } else if (std::ferror(f)) {
        job->log(job->user, "Error: cannot read input file !\r\n");
    } else {
        job->log(job->user, "No archives found...\r\n");
    }
    std::fclose(f);
    return done;
}

int carve_overlay(const carve_job* job) {
    std::FILE* f = std::fopen(job->input, "rb");
    if (!f) {
        job->log(job->user, "Error: cannot open input file !\r\n");
        return 0;
    }
    long long size = seek64(f, 0, SEEK_END) == 0 ? tell64(f) : -1;
    std::uint64_t start = 0;
    int done = 0;
    if (size < 0 || !overlay_start(f, static_cast<std::uint64_t>(size), job->work, &start)) {
        job->log(job->user, "Error: input file is not Win32 PE !\r\n");
    } else if (start == 0 || start >= static_cast<std::uint64_t>(size)) {
        job->log(job->user, "PE overlay is not found...\r\n");
    } else {
        unsigned char head[carve_window];
        const int r = read_at(f, start, head, sizeof head) ? classify_overlay(head) : 0;
        log_line(job, "PE overlay found at offset 0x%08llX (%s)\r\n", static_cast<unsigned long long>(start), carve_name(r).s);
        done = write_out(job, f, start, r);
    }
    std::fclose(f);
    return done;
}

int parse_offset(const char* text, std::uint64_t* out) {
    std::uint64_t v = 0;
    std::size_t n = 0;
    for (; text[n]; ++n) {
        const char c = text[n];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return 0;
        if (n == 16) return 0;
        v = v << 4 | static_cast<unsigned>(d);
    }
    *out = v;
    return 1;
}

void offset_error_line(const char* text, char* line, std::size_t size) {
    std::snprintf(line, size, "Error: incorrect hexademical number `%s' !\r\n", text);
}

// uuencode (POSIX uuencode): "begin MODE NAME", the mode in octal, then lines of data, each a
// length character (the count of bytes it encodes, 0 to 45, as ' ' + n, or '`' for 0) and four
// characters for each three bytes, then "end". xxencode writes the same lines with the alphabet
// "+-0-9A-Za-z" in place of ' ' to '_'. The first line's length must agree with its characters.
#include "format_check.h"

#include <cstring>

namespace {

constexpr std::size_t cap = 512;
constexpr char xx_alphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The value of an encoded character, or -1.
int uu_value(unsigned char c) { return c >= ' ' && c <= '`' ? (c - ' ') & 0x3F : -1; }
int xx_value(unsigned char c) {
    const void* p = c ? std::memchr(xx_alphabet, c, sizeof xx_alphabet - 1) : nullptr;
    return p ? static_cast<int>(static_cast<const char*>(p) - xx_alphabet) : -1;
}

// Whether line[0, n) is a line of data in the alphabet of value(), its length agreeing.
bool data_line(const unsigned char* line, std::size_t n, int (*value)(unsigned char)) {
    if (n == 0) return false;
    const int bytes = value(line[0]);
    if (bytes < 0 || bytes > 45 || n - 1 != static_cast<std::size_t>((bytes + 2) / 3 * 4)) return false;
    for (std::size_t i = 1; i < n; ++i)
        if (value(line[i]) < 0) return false;
    return true;
}

// The end of the line starting at pos in p[0, n), before its LF (and CR); n when there is none.
std::size_t line_end(const unsigned char* p, std::size_t n, std::size_t pos, std::size_t* next) {
    const void* lf = std::memchr(p + pos, '\n', n - pos);
    if (!lf) return n;
    const std::size_t end = static_cast<const unsigned char*>(lf) - p;
    *next = end + 1;
    return end > pos && p[end - 1] == '\r' ? end - 1 : end;
}

// The begin line and the first line of data.
constexpr read_budget budget{1, 512};

// at: where "begin " starts.
confidence uue_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[cap];
    const long long got = r.read_some(at, h, sizeof h);
    if (got < 12) return confidence::low;
    const std::size_t n = static_cast<std::size_t>(got);
    std::size_t next = 0;
    const std::size_t end = line_end(h, n, 0, &next);
    if (end == n) return confidence::low;
    // "begin ", three or four octal digits, a space, a name.
    std::size_t i = 6;
    while (i < end && h[i] >= '0' && h[i] <= '7') ++i;
    if (i - 6 < 3 || i - 6 > 4 || i >= end || h[i] != ' ' || i + 1 == end || !printable(h + i + 1, end - i - 1))
        return confidence::low;
    std::size_t after = 0;
    const std::size_t data_end = line_end(h, n, next, &after);
    if (data_end == n) return confidence::low;
    return data_line(h + next, data_end - next, uu_value) || data_line(h + next, data_end - next, xx_value)
               ? confidence::medium
               : confidence::low;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x62\x65\x67\x69\x6E\x20\x36">, 0}};

}  // namespace

extern constinit const format_check uue_check{"uue", keys, budget, uue_confidence, key_rows::builtin};

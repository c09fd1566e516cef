// KGB (kgb's own sources, which write it): the line "KGB_arch -N" with the level 0 to 9, then
// one line for each file, its size in decimal, a tab and its name, each line ending in CR LF,
// and the byte 1A ending the list; the PAQ6-coded data follows and carries no check this reads.
#include "format_check.h"

#include <cstring>

namespace {

constexpr std::size_t head_cap = 1024, magic_line = 13;   // "KGB_arch -N\r\n"

// The first 1 KiB: the header line and the list of files.
constexpr read_budget budget{1, 1024};

// at: where "KGB_arch" starts.
confidence kgb_confidence(format_reader& r, std::uint64_t at) {
    if (!r.holds(at, magic_line + 1)) return confidence::low;
    const std::uint64_t left = r.size() - at;
    const std::size_t n = left < head_cap ? static_cast<std::size_t>(left) : head_cap;
    const unsigned char* h = r.view(at, n);
    if (!h || std::memcmp(h + 8, " -", 2) != 0 || h[10] < '0' || h[10] > '9' || h[11] != '\r' || h[12] != '\n')
        return confidence::low;
    unsigned files = 0;
    for (std::size_t pos = magic_line; pos < n;) {
        if (h[pos] == 0x1A) return files > 0 ? confidence::medium : confidence::low;
        std::size_t i = pos;
        while (i < n && h[i] >= '0' && h[i] <= '9') ++i;
        if (i == pos || i - pos > 19 || i >= n || h[i] != '\t') return confidence::low;
        const void* cr = std::memchr(h + i, '\r', n - i);
        if (!cr) return confidence::low;
        const std::size_t end = static_cast<const unsigned char*>(cr) - h;
        if (end == i + 1 || end + 1 >= n || h[end + 1] != '\n') return confidence::low;
        for (std::size_t k = i + 1; k < end; ++k)
            if (h[k] < 0x20) return confidence::low;
        ++files;
        pos = end + 2;
    }
    // A list longer than the head: the lines read so far hold.
    return files >= 2 ? confidence::medium : confidence::low;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x4B\x47\x42\x5F\x61\x72\x63\x68">, 0}};

}  // namespace

extern constinit const format_check kgb_check{"kgb", keys, budget, kgb_confidence, key_rows::builtin};

// MIME messages (RFC 5322 and RFC 2045): "MIME-Version: 1.0", then header fields, each a name
// of printable characters, a colon and a value, continued on lines that begin with a space or a
// tab, each line ending in LF or CR LF; an empty line ends the header. A message carries a
// Content-Type field. The encoded parts carry no checksum: medium at most.
#include "format_check.h"

#include <cstring>

namespace {

constexpr std::size_t head_cap = 2048, version_at = 14;   // after "MIME-Version: "

bool named(const unsigned char* line, std::size_t n, const char* name) {
    const std::size_t k = std::strlen(name);
    if (n <= k || line[k] != ':') return false;
    for (std::size_t i = 0; i < k; ++i)
        if ((line[i] | 0x20) != (name[i] | 0x20)) return false;
    return true;
}

// The first 2 KiB: the header, up to its empty line.
constexpr read_budget budget{1, 2048};

// at: where "MIME-Version: " starts.
confidence mime_base64_confidence(format_reader& r, std::uint64_t at) {
    if (!r.holds(at, version_at + 4)) return confidence::low;
    const std::uint64_t left = r.size() - at;
    const std::size_t n = left < head_cap ? static_cast<std::size_t>(left) : head_cap;
    const unsigned char* h = r.view(at, n);
    if (!h || std::memcmp(h + version_at, "1.0", 3) != 0) return confidence::low;
    bool typed = false;
    for (std::size_t pos = 0; pos < n;) {
        const void* lf = std::memchr(h + pos, '\n', n - pos);
        if (!lf) return confidence::low;
        const std::size_t end = static_cast<const unsigned char*>(lf) - h;
        const std::size_t len = end > pos && h[end - 1] == '\r' ? end - 1 - pos : end - pos;
        const unsigned char* line = h + pos;
        if (len == 0) return typed ? confidence::medium : confidence::low;
        if (line[0] != ' ' && line[0] != '\t') {
            std::size_t colon = 0;
            while (colon < len && line[colon] > 0x20 && line[colon] < 0x7F && line[colon] != ':') ++colon;
            if (colon == 0 || colon == len || line[colon] != ':') return confidence::low;
            typed = typed || named(line, len, "Content-Type");
        } else if (pos == 0) {
            return confidence::low;
        }
        pos = end + 1;
    }
    return confidence::low;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x4D\x49\x4D\x45\x2D\x56\x65\x72\x73\x69\x6F\x6E\x3A\x20">, 0}};

}  // namespace

extern constinit const format_check mime_base64_check{"mime_base64", keys, budget, mime_base64_confidence,
                                                      key_rows::builtin};

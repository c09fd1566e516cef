// WARC (ISO 28500, section 5): each record is its version line, named fields "Name: value",
// each line ending in CR LF, an empty line, then Content-Length bytes of block and two more
// CR LF. WARC-Record-ID, Content-Length, WARC-Date and WARC-Type are mandatory; the block's
// length must lead to the next record's version line, or to the end of the data.
#include "format_check.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr std::size_t header_cap = 2048, version_line = 10;

// The characters HTTP allows in a field's name.
bool token(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || std::strchr("!#$%&'*+-.^_`|~", c);
}

bool named(const unsigned char* line, std::size_t n, const char* name) {
    const std::size_t k = std::strlen(name);
    if (n <= k || line[k] != ':') return false;
    for (std::size_t i = 0; i < k; ++i)
        if ((line[i] | 0x20) != (name[i] | 0x20)) return false;
    return true;
}

// The first record's header (2 KiB at most), then the start of the next record.
constexpr read_budget budget{2, 2048 + 10};

// at: where "WARC/1.0" or "WARC/1.1" starts.
confidence warc_confidence(format_reader& r, std::uint64_t at) {
    if (!r.holds(at, version_line)) return confidence::low;
    const std::uint64_t left = r.size() - at;
    const std::size_t n = left < header_cap ? static_cast<std::size_t>(left) : header_cap;
    const unsigned char* h = r.view(at, n);
    if (!h) return confidence::low;
    unsigned mandatory = 0;
    std::uint64_t length = 0;
    // The lines after the version line, up to the empty one.
    for (std::size_t pos = version_line;;) {
        const void* lf = std::memchr(h + pos, '\n', n - pos);
        if (!lf) return confidence::low;
        const std::size_t end = static_cast<const unsigned char*>(lf) - h;
        if (end == pos || h[end - 1] != '\r') return confidence::low;
        const unsigned char* line = h + pos;
        const std::size_t len = end - 1 - pos;
        if (len == 0) {
            pos = end + 1;
            if (mandatory != 15) return confidence::low;
            // The block, its two CR LF, then the next record or the end.
            if (length > left - pos || left - pos - length < 4) return confidence::medium;
            const std::uint64_t next = at + pos + length + 4;
            if (next == r.size()) return confidence::high;
            unsigned char v[version_line];
            if (!r.read(next, v, sizeof v)) return confidence::medium;
            return std::memcmp(v, "WARC/1.", 7) == 0 && v[8] == '\r' && v[9] == '\n' ? confidence::high
                                                                                      : confidence::medium;
        }
        std::size_t colon = 0;
        while (colon < len && token(line[colon])) ++colon;
        if (colon == 0 || colon == len || line[colon] != ':') return confidence::low;
        unsigned bit = 1;
        for (const char* name : {"WARC-Record-ID", "Content-Length", "WARC-Date", "WARC-Type"}) {
            if (named(line, len, name)) mandatory |= bit;
            bit <<= 1;
        }
        if (named(line, len, "Content-Length")) {
            std::size_t i = colon + 1;
            while (i < len && line[i] == ' ') ++i;
            if (i == len || len - i > 15) return confidence::low;
            for (length = 0; i < len; ++i) {
                if (line[i] < '0' || line[i] > '9') return confidence::low;
                length = length * 10 + static_cast<unsigned>(line[i] - '0');
            }
        }
        pos = end + 1;
    }
}

using sigdb::sig;

constexpr check_key keys[] = {
    {0, sig<"\x57\x41\x52\x43\x2F\x31\x2E\x31\x0D\x0A">, 0},
    {0, sig<"\x57\x41\x52\x43\x2F\x31\x2E\x30\x0D\x0A">, 0},
};

}  // namespace

extern constinit const format_check warc_check{"warc", keys, budget, warc_confidence, key_rows::elsewhere};

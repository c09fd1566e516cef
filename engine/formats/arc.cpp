// ARC (SEA's ARC 5 file format): each member starts 1A, method, name (13 bytes, NUL-terminated),
// compressed size(4), date(2), time(2), CRC-16(2) and, for every method but 1, the original
// size(4); its data follows and then the next header. 1A 00 ends the archive. The sizes of
// each header must lead to the next: the chain is where the structures agree.
#include "format_check.h"

#include <cstring>

namespace {

constexpr std::size_t header_size = 29, old_header_size = 25;

// Methods 1 to 9 of ARC, 10 and 11 of PAK, and the information entries of ARC 7 (20 to 22, 30).
bool known_method(unsigned m) { return (m >= 1 && m <= 11) || (m >= 20 && m <= 22) || m == 30; }

// Where the member whose header is h (at pos) ends, or 0 when its fields do not hold.
std::uint64_t member_end(const unsigned char* h, std::uint64_t pos, std::uint64_t size) {
    if (h[0] != 0x1A || !known_method(h[1])) return 0;
    const void* nul = std::memchr(h + 2, 0, 13);
    if (!nul) return 0;
    const std::size_t name = static_cast<const unsigned char*>(nul) - (h + 2);
    if (name == 0 || !printable(h + 2, name) || std::memchr(h + 2, ' ', name)) return 0;
    const std::uint64_t packed = le32(h + 15);
    const std::size_t head = h[1] == 1 ? old_header_size : header_size;
    if (pos > size || head > size - pos || packed > size - pos - head) return 0;
    return pos + head + packed;
}

// The first header and up to two more along the chain.
constexpr read_budget budget{3, 3 * 29};

// at: where the first header's 1A stands.
confidence arc_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[header_size];
    long long got = r.read_some(at, h, header_size);
    std::uint64_t pos = got >= static_cast<long long>(old_header_size) ? member_end(h, at, r.size()) : 0;
    if (pos == 0 || (h[1] != 1 && got < static_cast<long long>(header_size))) return confidence::low;
    // The end marker ending the data, or two more headers where the sizes said.
    for (int more = 0; more < 2; ++more) {
        got = r.read_some(pos, h, header_size);
        if (got >= 2 && h[0] == 0x1A && h[1] == 0) return pos + 2 == r.size() ? confidence::high : confidence::medium;
        if (got < static_cast<long long>(old_header_size) || (h[1] != 1 && got < static_cast<long long>(header_size)))
            return confidence::medium;
        pos = member_end(h, pos, r.size());
        if (pos == 0) return confidence::medium;
    }
    return confidence::high;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x1A">, 0}};

}  // namespace

extern constinit const format_check arc_check{"arc", keys, budget, arc_confidence, key_rows::builtin};

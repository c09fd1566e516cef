// tar (POSIX.1-1988 ustar and GNU's variant): a 512-byte header whose numeric fields are octal
// text (or, for GNU, base-256 with the top bit set), and whose chksum field holds the sum of
// the block's bytes with that field taken as eight spaces.
#include "format_check.h"

#include <initializer_list>

namespace {

struct field {
    std::size_t at, len;
};
constexpr field mode{100, 8}, uid{108, 8}, gid{116, 8}, size{124, 12}, mtime{136, 12}, chksum{148, 8};

// Octal digits, with leading spaces and a trailing NUL or space; or base-256 (first byte 0x80 or 0xFF).
// Some writers (Java's plexus archiver) leave the owner's ids as spaces only: `empty` allows that.
bool numeric(const unsigned char* b, field f, std::uint64_t* value = nullptr, bool empty = false) {
    const unsigned char* p = b + f.at;
    if (p[0] == 0x80 || p[0] == 0xFF) return true;
    std::size_t i = 0;
    while (i < f.len && p[i] == ' ') ++i;
    std::uint64_t v = 0;
    std::size_t digits = 0;
    for (; i < f.len && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) v = v << 3 | static_cast<unsigned>(p[i] - '0');
    for (; i < f.len; ++i)
        if (p[i] != 0 && p[i] != ' ') return false;
    if (value) *value = v;
    return digits > 0 || empty;
}

constexpr read_budget budget{1, 512};

// at: where "ustar" stands, 257 bytes into the header block.
confidence tar_confidence(format_reader& r, std::uint64_t at) {
    if (at < 257) return confidence::low;
    unsigned char b[512];
    if (!r.read(at - 257, b, sizeof b)) return confidence::low;
    std::uint64_t stored = 0;
    for (field f : {mode, size, mtime})
        if (!numeric(b, f)) return confidence::low;
    for (field f : {uid, gid})
        if (!numeric(b, f, nullptr, true)) return confidence::low;
    if (!numeric(b, chksum, &stored)) return confidence::low;
    // Unsigned, as POSIX says, or signed, as some old tars summed.
    std::uint64_t sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < sizeof b; ++i) {
        const bool in_field = i >= chksum.at && i < chksum.at + chksum.len;
        const unsigned char c = in_field ? ' ' : b[i];
        sum += c;
        signed_sum += static_cast<signed char>(c);
    }
    return stored == sum || static_cast<std::int64_t>(stored) == signed_sum ? confidence::high : confidence::medium;
}

using sigdb::sig;

constexpr check_key keys[] = {
    {257, sig<"\x75\x73\x74\x61\x72\x20\x20\x00">, 0},
    {257, sig<"\x75\x73\x74\x61\x72\x00">, 0},
};

}  // namespace

extern constinit const format_check tar_check{"tar", keys, budget, tar_confidence, key_rows::builtin};

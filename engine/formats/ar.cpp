// ar (the System V / GNU form): "!<arch>\n", then members, each a 60-byte header (name 16, date
// 12, uid 6, gid 6, mode 8, size 10 as decimal or octal text padded with spaces, and "`\n") and
// its data, padded to an even length.
#include "ar.h"

#include <cstring>

#include "format_check.h"

namespace {

constexpr std::size_t header_size = 60;

// The header's fields hold: the end marker and numbers made of digits and spaces.
bool read_member(const unsigned char* h, std::uint64_t pos, ar_member* m) {
    if (h[58] != '`' || h[59] != '\n') return false;
    static constexpr struct { std::size_t at, len; } fields[] = {{16, 12}, {28, 6}, {34, 6}, {40, 8}, {48, 10}};
    std::uint64_t size = 0;
    for (const auto& f : fields) {
        std::size_t i = 0;
        std::uint64_t v = 0;
        for (; i < f.len && h[f.at + i] >= '0' && h[f.at + i] <= '9'; ++i) v = v * 10 + (h[f.at + i] - '0');
        for (; i < f.len; ++i)
            if (h[f.at + i] != ' ') return false;
        if (f.at == 48) size = v;
    }
    std::memcpy(m->name, h, sizeof m->name);
    m->data = pos + header_size;
    m->size = size;
    return true;
}

}  // namespace

std::size_t ar_for_each_member(format_reader& r, std::uint64_t at, std::size_t max,
                               bool (*fn)(void* ctx, const ar_member& m), void* ctx) {
    std::size_t seen = 0;
    for (std::uint64_t pos = at + 8; seen < max;) {
        unsigned char h[header_size];
        ar_member m{};
        if (!r.read(pos, h, sizeof h) || !read_member(h, pos, &m) || !r.holds(m.data, m.size)) break;
        ++seen;
        if (!fn(ctx, m)) break;
        pos = m.data + m.size + (m.size & 1);
    }
    return seen;
}

namespace {

// The first member header and the one after it.
constexpr read_budget budget{2, 2 * 60};

// at: where "!<arch>\n" starts.
confidence ar_confidence(format_reader& r, std::uint64_t at) {
    struct walk {
        std::uint64_t end;   // where the last member seen ends
    } w{0};
    const std::size_t seen = ar_for_each_member(r, at, 2, [](void* ctx, const ar_member& m) {
        static_cast<walk*>(ctx)->end = m.data + m.size;
        return true;
    }, &w);
    // Two headers where the sizes said, or one member whose data ends the file (with its padding).
    if (seen == 2 || (seen == 1 && (w.end == r.size() || (w.end + 1 == r.size() && (w.end & 1)))))
        return confidence::high;
    return seen == 1 ? confidence::medium : confidence::low;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x21\x3C\x61\x72\x63\x68\x3E\x0A">, 0}};

}  // namespace

extern constinit const format_check ar_check{"ar", keys, budget, ar_confidence, key_rows::builtin};

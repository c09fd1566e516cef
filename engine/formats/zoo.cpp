// Zoo archives (zoo 2.10's archive header, as its zoo.h lays it out): 20 bytes of text,
// "ZOO 2.10 Archive.^Z", the tag DC A7 C4 FD, where the first directory entry starts, that
// offset negated, and the version that reads the archive. The two offsets must agree, and the
// entry they lead to starts with the same tag.
#include "format_check.h"

namespace {

constexpr std::uint32_t tag = 0xFDC4A7DC;
constexpr std::size_t header_size = 34;

// The archive header, then the first entry's tag.
constexpr read_budget budget{2, header_size + 4};

// at: where "ZOO " starts.
confidence zoo_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[header_size];
    if (!r.read(at, h, sizeof h) || le32(h + 20) != tag) return confidence::low;
    const std::uint32_t first = le32(h + 24);
    if (static_cast<std::uint32_t>(first + le32(h + 28)) != 0 || first < header_size) return confidence::medium;
    unsigned char entry[4];
    return r.read(at + first, entry, sizeof entry) && le32(entry) == tag ? confidence::high : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x5A\x4F\x4F\x20">, 0}};

}  // namespace

extern constinit const format_check zoo_check{"zoo", keys, budget, zoo_confidence, key_rows::builtin};

// Parchive 1 (Parity Volume Set 1.0, as its authors published it): a 96-byte little-endian header of
// "PAR" and five zero bytes, the version (1.0 in the low 32 bits, the writer's own above), the
// control hash (MD5 of the file from 0x20 on), the set hash (MD5 of the files' MD5s, in the
// list's order), the volume number, the number of files, where the file list starts and its
// size, then where the data starts and its size; the list is entries of their own size, a
// status, the file's size, its MD5, the MD5 of its first 16 KiB and its name in UTF-16. The
// set hash over the list verifies for high. A Parquet file, which begins "PAR1", is no such
// header.
#include "format_check.h"

#include <cstring>

#include "sha.h"

namespace {

constexpr std::size_t header_size = 0x60, entry_min = 0x38, list_cap = 16384;

// The header, then the file list when it is at most 16 KiB.
constexpr read_budget budget{2, header_size + list_cap};

// at: where "PAR" starts.
confidence par_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[header_size];
    if (!r.read(at, h, sizeof h)) return confidence::low;
    for (std::size_t i = 3; i < 8; ++i)
        if (h[i] != 0) return confidence::low;
    const std::uint64_t files = le64(h + 0x38), list = le64(h + 0x40), list_size = le64(h + 0x48);
    const std::uint64_t data = le64(h + 0x50), data_size = le64(h + 0x58);
    // The list follows the header and the data the list, each within the file; a volume's
    // data (none in the .PAR file itself) ends it.
    if ((le32(h + 8) & 0xFFFF0000) != 0x00010000 || files == 0 || list != header_size ||
        files > list_size / entry_min || data != list + list_size || !r.holds(at + data, data_size))
        return confidence::low;
    if (list_size > list_cap) return confidence::medium;
    const unsigned char* l = r.view(at + list, static_cast<std::size_t>(list_size));
    if (!l) return confidence::medium;
    md5 set;
    std::uint64_t entry = 0, seen = 0;
    for (; entry < list_size && seen < files; ++seen) {
        const std::uint64_t size = list_size - entry >= 8 ? le64(l + entry) : 0;
        if (size < entry_min || size > list_size - entry) return confidence::medium;
        set.add(l + entry + 24, 16);
        entry += size;
    }
    unsigned char made[md5::size];
    set.finish(made);
    return entry == list_size && seen == files && std::memcmp(made, h + 0x20, sizeof made) == 0 ? confidence::high
                                                                                               : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x50\x41\x52">, 0}};

}  // namespace

extern constinit const format_check par_check{"par", keys, budget, par_confidence, key_rows::builtin};

// SquashFS (squashfs-tools' squashfs_fs.h). Version 4, little-endian: a 96-byte superblock with
// the block size and its log2, the compressor, major 4 and minor 0, the bytes used and the
// starts of the tables, all inside the bytes used; the ID table's index, at id_table_start,
// points back to metadata written before it. Versions 1 to 3 keep major and minor at the same
// place, in the order of the machine that made them.
#include "squashfs.h"

#include <cstring>

#include "format_check.h"

namespace {

constexpr std::size_t superblock = 96;
// The superblock and the index of the ID table.
constexpr read_budget budget{2, superblock + 8};

}  // namespace

confidence squashfs_read_super(format_reader& r, std::uint64_t at, squashfs_super* out) {
    *out = {};
    unsigned char s[superblock];
    if (!r.read(at, s, sizeof s)) return confidence::low;
    std::memcpy(out->magic, s, sizeof out->magic);
    out->bytes_used = le64(s + 40);
    if (s[0] == 's') {   // "sqsh": big-endian, versions 1 to 3
        const unsigned major = be16(s + 28), minor = be16(s + 30);
        return major >= 1 && major <= 3 && minor <= 1 ? confidence::medium : confidence::low;
    }
    const unsigned major = le16(s + 28), minor = le16(s + 30);
    if (major >= 1 && major <= 3 && minor <= 1) return confidence::medium;
    if (major != 4 || minor != 0) return confidence::low;
    const std::uint32_t block = le32(s + 12);
    const unsigned compressor = le16(s + 20), block_log = le16(s + 22);
    const std::uint64_t used = out->bytes_used, ids = le64(s + 48), inodes = le64(s + 64), dirs = le64(s + 72);
    if (block_log < 12 || block_log > 20 || block != 1u << block_log || compressor < 1 || compressor > 6 ||
        !r.holds(at, used) || ids + 8 > used || inodes >= dirs || dirs >= ids)
        return confidence::medium;
    unsigned char index[8];
    if (!r.read(at + ids, index, sizeof index)) return confidence::medium;
    const std::uint64_t first = le64(index);
    return first >= inodes && first < ids ? confidence::high : confidence::medium;
}

namespace {

confidence squashfs_confidence(format_reader& r, std::uint64_t at) {
    squashfs_super s;
    return squashfs_read_super(r, at, &s);
}

using sigdb::sig;

constexpr check_key keys[] = {
    {0, sig<"\x68\x73\x71\x73">, 0},
    {0, sig<"\x73\x71\x73\x68">, 0},
};

}  // namespace

extern constinit const format_check squashfs_check{"squashfs", keys, budget, squashfs_confidence, key_rows::elsewhere};

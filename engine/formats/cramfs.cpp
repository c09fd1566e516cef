// cramfs (Linux's cramfs_fs.h): a 76-byte superblock, magic 0x28CD3D45 in the writer's byte
// order, the image's size, flags, four zero bytes, "Compressed ROMFS", the identification (a
// CRC-32 of the whole image, edition, blocks, files), a name and the root's inode; an image
// padded for a boot loader keeps it 512 bytes in, and counts sizes and offsets from its own
// start all the same. An inode is
// 12 bytes: mode and uid (16 bits each), size (24) and gid (8), the name's length in 4-byte
// units (6) and the offset of its data or entries in 4-byte units (26); the name follows. The
// image's CRC covers all of it, beyond a check's budget; the root directory's first entry, where
// the root's inode says, is the second structure that must agree.
#include "format_check.h"

namespace {

constexpr std::size_t super_size = 76, inode_size = 12;
constexpr std::uint32_t magic = 0x28CD3D45;
// The flags the kernel reads: the identification's version, sorted directories, holes, the old
// signature, a shifted root and extended block pointers.
constexpr std::uint32_t known_flags = 0x000000FF | 0x100 | 0x200 | 0x400 | 0x800;

struct inode {
    unsigned mode;
    std::uint32_t size, name_units, offset_units;
};

// A 32-bit field in the image's byte order.
std::uint32_t field(const unsigned char* p, bool big) { return big ? be32(p) : le32(p); }

inode read_inode(const unsigned char* p, bool big) {
    const std::uint32_t a = field(p, big), b = field(p + 4, big), c = field(p + 8, big);
    // Bit fields are laid out from the low bits in a little-endian image, from the high bits in a big-endian one.
    if (big) return {a >> 16, b >> 8, c >> 26, c & 0x3FFFFFF};
    return {a & 0xFFFF, b & 0xFFFFFF, c & 0x3F, c >> 6};
}

bool directory(unsigned mode) { return (mode & 0xF000) == 0x4000; }
// The file types of stat: FIFO, character device, directory, block device, file, link, socket.
bool file_type(unsigned mode) {
    const unsigned t = mode >> 12;
    return t == 1 || t == 2 || t == 4 || t == 6 || t == 8 || t == 10 || t == 12;
}

// The superblock, then the first entry of the root directory and its name.
constexpr read_budget budget{3, 76 + 12 + 252};

// at: where "Compressed ROMFS" stands, 16 bytes into the superblock.
confidence cramfs_confidence(format_reader& r, std::uint64_t at) {
    if (at < 16) return confidence::low;
    const std::uint64_t super = at - 16;
    unsigned char s[super_size];
    if (!r.read(super, s, sizeof s)) return confidence::low;
    const bool big = be32(s) == magic;
    if (!big && le32(s) != magic) return confidence::low;
    const std::uint32_t size = field(s + 4, big), flags = field(s + 8, big);
    const inode root = read_inode(s + 64, big);
    const std::uint64_t start = super >= 512 && !r.holds(super, size) ? super - 512 : super;
    if ((flags & ~known_flags) != 0 || field(s + 12, big) != 0 || size < super_size || !r.holds(start, size) ||
        !directory(root.mode))
        return confidence::low;
    // An empty root has no entry to find.
    if (root.size == 0 || root.offset_units == 0) return confidence::medium;
    const std::uint64_t entries = start + std::uint64_t{root.offset_units} * 4;
    unsigned char e[inode_size + 252];
    if (root.size < inode_size || !r.holds(entries, inode_size) || !r.read(entries, e, inode_size)) return confidence::medium;
    const inode first = read_inode(e, big);
    const std::size_t name = std::size_t{first.name_units} * 4;
    if (!file_type(first.mode) || name == 0 || name + inode_size > root.size || !r.read(entries + inode_size, e + inode_size, name))
        return confidence::medium;
    // Its name, padded with NULs to the 4-byte unit, and its data inside the image.
    std::size_t len = name;
    while (len > 0 && e[inode_size + len - 1] == 0) --len;
    const bool named = len > name - 4 && printable(e + inode_size, len);
    const bool placed = first.offset_units == 0 || std::uint64_t{first.offset_units} * 4 < size;
    return named && placed ? confidence::high : confidence::medium;
}

using sigdb::sig;

constexpr check_key keys[] = {
    {16, sig<"\x43\x6F\x6D\x70\x72\x65\x73\x73\x65\x64\x20\x52\x4F\x4D\x46\x53">, 0},
    {528, sig<"\x43\x6F\x6D\x70\x72\x65\x73\x73\x65\x64\x20\x52\x4F\x4D\x46\x53">, 0},
};

}  // namespace

extern constinit const format_check cramfs_check{"cramfs", keys, budget, cramfs_confidence, key_rows::elsewhere};

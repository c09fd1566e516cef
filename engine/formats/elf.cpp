// The ELF reader: the header, then each program and section header, every extent checked
// against the file's size.
#include "elf.h"

#include <cstring>


namespace {

constexpr std::uint32_t max_entries = 4096;   // program or section headers read; more is no real program
constexpr std::uint32_t sht_nobits = 8;      // a section that occupies no bytes of the file (.bss)

bool extend(const format_reader& r, std::uint64_t off, std::uint64_t len, std::uint64_t* end) {
    if (!r.holds(off, len)) return false;
    if (off + len > *end) *end = off + len;
    return true;
}

}  // namespace

bool read_elf(format_reader& r, elf_image* out) {
    unsigned char h[64];
    if (!r.read(0, h, 52) || std::memcmp(h, "\x7F" "ELF", 4) != 0) return false;
    if (h[5] != 1) return false;   // little-endian only: every machine the families here ship for
    const bool is64 = h[4] == 2;
    if (!is64 && h[4] != 1) return false;
    if (is64 && !r.read(0, h, 64)) return false;
    const std::uint64_t phoff = is64 ? le64(h + 32) : le32(h + 28);
    const std::uint64_t shoff = is64 ? le64(h + 40) : le32(h + 32);
    const unsigned at = is64 ? 52 : 40;   // e_ehsize and the counts after it
    const std::uint32_t ehsize = le16(h + at), phentsize = le16(h + at + 2), phnum = le16(h + at + 4);
    const std::uint32_t shentsize = le16(h + at + 6), shnum = le16(h + at + 8);
    if (phnum > max_entries || shnum > max_entries) return false;
    if ((phnum && phentsize < (is64 ? 56u : 32u)) || (shnum && shentsize < (is64 ? 64u : 40u))) return false;
    std::uint64_t end = ehsize;
    if (!extend(r, phoff, std::uint64_t{phnum} * phentsize, &end)) return false;
    if (!extend(r, shoff, std::uint64_t{shnum} * shentsize, &end)) return false;
    unsigned char e[64];
    for (std::uint32_t i = 0; i < phnum; ++i) {
        if (!r.read(phoff + std::uint64_t{i} * phentsize, e, is64 ? 56 : 32)) return false;
        const std::uint64_t off = is64 ? le64(e + 8) : le32(e + 4);
        const std::uint64_t filesz = is64 ? le64(e + 32) : le32(e + 16);
        if (!extend(r, off, filesz, &end)) return false;
    }
    for (std::uint32_t i = 0; i < shnum; ++i) {
        if (!r.read(shoff + std::uint64_t{i} * shentsize, e, is64 ? 64 : 40)) return false;
        if (le32(e + 4) == sht_nobits) continue;
        const std::uint64_t off = is64 ? le64(e + 24) : le32(e + 16);
        const std::uint64_t len = is64 ? le64(e + 32) : le32(e + 20);
        if (!extend(r, off, len, &end)) return false;
    }
    *out = {is64, le16(h + 18), end};
    return true;
}

// AppImage: an ELF runtime marked "AI" and the type in its identification bytes (8 to 10);
// a type 2 image carries a SquashFS file system right after the runtime's image, whose
// superblock, as the format reader confirms it, gives its length. (Type 1 images are ISO 9660
// files and carry no such mark's payload.)
#include "analyzer.h"
#include "magic.h"
#include "engine/formats/squashfs.h"

namespace {

using sigdb::sig;

constexpr sig_entry type2 = magic::row(sig<"AI\x02">);
constexpr std::size_t superblock = 96;

}  // namespace

bool analyze_appimage(const subject& s, detail_result* out) {
    if (!s.elf) return false;
    unsigned char id[16];
    if (!s.r.read(0, id, sizeof id) || !magic::at(id + 8, type2)) return false;
    const std::uint64_t at = s.elf->end;
    unsigned char sb[superblock];
    if (!s.r.read(at, sb, sizeof sb) || !magic::at(sb, magic::squashfs) || squashfs_confidence(s.r, at) != confidence::high)
        return false;
    const std::uint64_t used = le64(sb + 40);
    name_family(out, family_id::appimage);
    add_fact(out, "type", "2");
    add_fact(out, "filesystem", "squashfs");
    set_payload(out, at, static_cast<std::int64_t>(used));
    return true;
}

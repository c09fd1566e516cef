// AppImage: an ELF runtime marked "AI" and the type in its identification bytes (8 to 10);
// a type 2 image carries a SquashFS file system right after the runtime's image, whose
// superblock, as the format reader confirms it, gives its length. (Type 1 images are ISO 9660
// files and carry no such mark's payload.)
#include "analyzer.h"
#include "magic.h"
#include "engine/formats/squashfs.h"

extern constinit const family_info appimage_family{16, "appimage", "AppImage (type 2)", "7z x FILE -oDIR", nullptr};

namespace {

using sigdb::sig;

constexpr sig_entry type2 = magic::row(sig<"AI\x02">);

bool analyze_appimage(const subject& s, detail_result* out) {
    if (!s.elf) return false;
    unsigned char id[16];
    if (!s.r.read(0, id, sizeof id) || !magic::at(id + 8, type2)) return false;
    const std::uint64_t at = s.elf->end;
    squashfs_super sb;
    if (squashfs_read_super(s.r, at, &sb) != confidence::high || !magic::at(sb.magic, magic::squashfs)) return false;
    name_family(out, appimage_family);
    add_fact(out, "type", "2");
    add_fact(out, "filesystem", "squashfs");
    set_payload(out, at, static_cast<std::int64_t>(sb.bytes_used));
    return true;
}

constexpr const family_info* families[] = {&appimage_family};
constexpr analyzer analyzers[] = {
    {container::elf, 4 * KiB, false, analyze_appimage},   // the SquashFS superblock
};

}  // namespace

extern constinit const analyzer_set appimage_analyzers{families, analyzers};

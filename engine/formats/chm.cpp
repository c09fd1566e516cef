// CHM (Microsoft's ITSS storage, as the chmlib and libmspack documents describe it): "ITSF",
// version 3, the header's length 0x60, two fixed GUIDs at 0x18 and 0x28, then the offsets and
// lengths of two header sections: the first begins with 0x01FE, the second is the directory,
// which begins "ITSP", version 1, with its header's length 0x54.
#include "format_check.h"

#include <cstring>

namespace {

constexpr std::size_t header_size = 0x60, directory_header = 0x54;
// {7C01FD10-7BAA-11D0-9E0C-00A0C922E6EC} and {7C01FD11-...}, as they are stored.
constexpr unsigned char guid[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                    0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};

// The 96-byte ITSF header, the first section's first 4 bytes, then the directory's first 12.
constexpr read_budget budget{3, 96 + 4 + 12};

// at: where "ITSF" starts.
confidence chm_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[header_size];
    if (!r.read(at, h, sizeof h) || le32(h + 8) != header_size) return confidence::low;
    // The second GUID is the first with 0x11 for its first byte; Free Pascal's chmcmd, the
    // compiler Debian has, writes the first twice, and Windows and 7-Zip read its files, so
    // both are taken.
    if (std::memcmp(h + 0x18, guid, sizeof guid) != 0 || (h[0x28] != 0x10 && h[0x28] != 0x11) ||
        std::memcmp(h + 0x29, guid + 1, sizeof guid - 1) != 0)
        return confidence::low;
    const std::uint64_t section0 = le64(h + 0x38), directory = le64(h + 0x48), length = le64(h + 0x50);
    unsigned char s[4], d[12];
    if (!r.holds(at + section0, sizeof s) || !r.read(at + section0, s, sizeof s) || le32(s) != 0x01FE)
        return confidence::medium;
    if (length < directory_header || !r.holds(at + directory, length) || !r.read(at + directory, d, sizeof d))
        return confidence::medium;
    return std::memcmp(d, "ITSP", 4) == 0 && le32(d + 4) == 1 && le32(d + 8) == directory_header ? confidence::high
                                                                                                 : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x49\x54\x53\x46\x03\x00\x00\x00">, 0}};

}  // namespace

extern constinit const format_check chm_check{"chm", keys, budget, chm_confidence, key_rows::builtin};

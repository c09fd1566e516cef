// 7-Zip (7zFormat.txt, "SignatureHeader"): signature(6), version 0.x(2), StartHeaderCRC(4), then
// NextHeaderOffset(8), NextHeaderSize(8) and NextHeaderCRC(4), which that CRC covers.
#include "seven_zip.h"

confidence seven_zip_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[32];
    if (!r.read(at, h, sizeof h)) return confidence::low;
    const std::uint64_t next = le64(h + 12), next_size = le64(h + 20);
    // Major version 0, minor 2 to 4 as written since 2004; the next header inside the data.
    if (h[6] != 0 || h[7] > 4 || !r.holds(at + 32, 0) || next > r.size() - at - 32 || next_size > r.size() - at - 32 - next)
        return confidence::low;
    return crc32(h + 12, 20) == le32(h + 8) ? confidence::high : confidence::medium;
}

// NSIS (fileform.h of the NSIS sources, "firstheader"): flags(4), the signature EF BE AD DE and
// "NullsoftInst", the header's length(4) and the length of all the data from the first header
// on, the closing CRC included. The installer looks for it only at multiples of 512, and the
// data it describes ends the file, or, in a signed installer, the code signature's
// certificates follow it at the next 8-byte boundary and end the file.
#include "nsis.h"

confidence nsis_confidence(format_reader& r, std::uint64_t at) {
    if (at < 6) return confidence::low;
    const std::uint64_t start = at - 6;
    unsigned char h[28];
    if (!r.read(start, h, sizeof h)) return confidence::low;
    const std::uint32_t header = le32(h + 20), total = le32(h + 24);
    // Flags: uninstaller, silent, no CRC, forced CRC.
    if (le32(h) > 0xF || h[4] != 0xEF || h[5] != 0xBE || header == 0 || total < 28 || !r.holds(start, total))
        return confidence::low;
    const std::uint64_t end = start + total;
    if (start % 512 != 0) return confidence::medium;
    if (end == r.size()) return confidence::high;
    std::uint64_t signature = 0, length = 0;
    const bool signed_after = pe_certificates(r, &signature, &length) && signature == ((end + 7) & ~std::uint64_t{7}) &&
                              signature + length == r.size();
    return signed_after ? confidence::high : confidence::medium;
}

// 7-Zip (7zFormat.txt, "SignatureHeader"): signature(6), version 0.x(2), StartHeaderCRC(4), then
// NextHeaderOffset(8), NextHeaderSize(8) and NextHeaderCRC(4), which that CRC covers.
#include "seven_zip.h"

#include "format_check.h"

namespace {

constexpr std::size_t start_size = 32;
// The signature header.
constexpr read_budget budget{1, start_size};

}  // namespace

confidence seven_zip_read_start(format_reader& r, std::uint64_t at, seven_zip_start* out) {
    unsigned char h[start_size];
    *out = {};
    if (!r.read(at, h, sizeof h)) return confidence::low;
    *out = {h[6], h[7], le64(h + 12), le64(h + 20)};
    // Major version 0, minor 2 to 4 as written since 2004; the next header inside the data.
    if (h[6] != 0 || h[7] > 4 || !r.holds(at + start_size, 0) || out->next > r.size() - at - start_size ||
        out->next_size > r.size() - at - start_size - out->next)
        return confidence::low;
    return crc32(h + 12, 20) == le32(h + 8) ? confidence::high : confidence::medium;
}

namespace {

confidence seven_zip_confidence(format_reader& r, std::uint64_t at) {
    seven_zip_start start;
    return seven_zip_read_start(r, at, &start);
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x37\x7A\xBC\xAF\x27\x1C">, 0}};

}  // namespace

extern constinit const format_check seven_zip_check{"seven_zip", keys, budget, seven_zip_confidence, key_rows::builtin};

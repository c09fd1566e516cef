// The converter's body search: the same answer as a plain loop over every position and
// row, and an output that is exactly the input from the found header on.
#include <cstdint>
#include <vector>

#include "carve_fuzz_util.h"

namespace {

// First position p >= start with p + 15 <= size at which an archive row (1 to 7) matches, rows in order.
int plain_find(const std::vector<unsigned char>& d, std::uint64_t start, std::uint64_t* at) {
    for (std::uint64_t p = start; p + carve_window + 1 <= d.size(); ++p)
        for (int r = 1; r <= carve_archive_rows; ++r)
            if (fuzz::row_matches(r, d.data() + p)) {
                *at = p;
                return r;
            }
    return 0;
}

}  // namespace

// Byte 0: padding (so that headers fall across the border of the first block), bytes 1-2:
// the start offset; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    std::vector<unsigned char> file;
    if (data[0] & 0x80) file.assign(carve_block - 64 + (data[0] & 0x7F), 0);   // zeros match no archive row
    file.insert(file.end(), data + 3, data + size);
    std::uint64_t start = data[1] | data[2] << 8;
    if (start > file.size() + 64) start %= file.size() + 64;

    // The search of one buffer.
    std::size_t pos = 0;
    std::uint64_t want_at = 0;
    const int row = carve_find(file.data(), file.size(), &pos);
    const int want = plain_find(file, 0, &want_at);
    if (row != want || (row && pos != want_at)) std::abort();

    // The method, from the start offset, on a file.
    fuzz::write(fuzz::input_path(), file.data(), file.size());
    const fuzz::carve_run r = fuzz::convert(false, start);
    const int found = plain_find(file, start, &want_at);
    if (!found) {
        if (r.done || r.lines.size() != 1 || r.lines[0] != "No archives found...\r\n") fuzz::fail(r, "expected no archive");
        return 0;
    }
    char line[128];
    std::snprintf(line, sizeof line, "Found %s at offset 0x%08llX\r\n", carve_name(found).s, static_cast<unsigned long long>(want_at));
    if (!r.done || r.lines.size() != 2 || r.lines[0] != line || r.lines[1] != "Done.\r\n") fuzz::fail(r, line);
    fuzz::expect_suffix(file, want_at);
    return 0;
}

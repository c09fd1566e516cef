// The converter's PE overlay method on any bytes: its verdict agrees with a reading of the
// headers from memory, with every field bounds-checked, and what it saves is exactly the
// input from the overlay on.
#include <cstdint>
#include <vector>

#include "carve_fuzz_util.h"

namespace {

std::uint32_t le(const std::vector<unsigned char>& d, std::uint64_t at, int bytes) {
    std::uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | d[at + k];
    return v;
}

// The overlay's start: -1 when the bytes are not a PE executable, else the end of the
// furthest section's raw data, rounded up to a power-of-two file alignment.
std::int64_t overlay_of(const std::vector<unsigned char>& d) {
    const std::uint64_t size = d.size();
    if (size < 64 || d[0] != 'M' || d[1] != 'Z') return -1;
    const std::uint64_t nt = le(d, 60, 4);
    if (nt + 24 > size || le(d, nt, 4) != 0x4550) return -1;
    const std::uint64_t sections = le(d, nt + 6, 2), opt_size = le(d, nt + 20, 2);
    if (sections == 0 || opt_size < 40) return -1;
    const std::uint64_t table = nt + 24 + opt_size;
    if (table + sections * 40 > size) return -1;
    const std::uint32_t magic = le(d, nt + 24, 2);
    if (magic != 0x10B && magic != 0x20B) return -1;
    const std::uint64_t alignment = le(d, nt + 24 + 36, 4);
    std::uint64_t end = 0;
    for (std::uint64_t i = 0; i < sections; ++i) {
        const std::uint64_t raw_size = le(d, table + i * 40 + 16, 4), raw_at = le(d, table + i * 40 + 20, 4);
        if (raw_size && raw_at + raw_size > end) end = raw_at + raw_size;
    }
    if (alignment && !(alignment & (alignment - 1))) end = (end + alignment - 1) / alignment * alignment;
    return static_cast<std::int64_t>(end);
}

int plain_classify(const std::vector<unsigned char>& d, std::uint64_t at) {
    if (at + carve_window > d.size()) return 0;   // fewer than 14 bytes: unnamed
    for (int r = 1; r < carve_rows; ++r)
        if (fuzz::row_matches(r, d.data() + at)) return r;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<unsigned char> file(data, data + size);
    fuzz::write(fuzz::input_path(), data, size);
    const fuzz::carve_run r = fuzz::convert(true, 0);
    const std::int64_t start = overlay_of(file);
    if (start < 0) {
        if (r.done || r.lines.size() != 1 || r.lines[0] != "Error: input file is not Win32 PE !\r\n") fuzz::fail(r, "expected not PE");
        return 0;
    }
    if (start == 0 || static_cast<std::uint64_t>(start) >= size) {
        if (r.done || r.lines.size() != 1 || r.lines[0] != "PE overlay is not found...\r\n") fuzz::fail(r, "expected no overlay");
        return 0;
    }
    char line[128];
    std::snprintf(line, sizeof line, "PE overlay found at offset 0x%08llX (%s)\r\n", static_cast<unsigned long long>(start),
                  carve_name(plain_classify(file, static_cast<std::uint64_t>(start))).s);
    if (!r.done || r.lines.size() != 2 || r.lines[0] != line || r.lines[1] != "Done.\r\n") fuzz::fail(r, line);
    fuzz::expect_suffix(file, static_cast<std::uint64_t>(start));
    return 0;
}

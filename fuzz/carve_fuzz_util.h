// What the converter's targets share: running a job and collecting its log, and the
// rows of its table in the clear.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carve.h"
#include "fuzz_files.h"

namespace fuzz {

struct carve_run {
    int done;
    std::vector<std::string> lines;
};

// A conversion of the input file into the output file, named explicitly.
inline carve_run convert(bool overlay, std::uint64_t start) {
    static unsigned char work[carve_block];
    static char name[carve_name_size];
    std::snprintf(name, sizeof name, "%s", output_path().c_str());
    std::remove(name);
    carve_run r{};
    const carve_job job{input_path().c_str(), name, work, &r,
                        [](void* u, const char* line) { static_cast<carve_run*>(u)->lines.emplace_back(line); },
                        nullptr, nullptr};
    r.done = overlay ? carve_overlay(&job) : carve_search(&job, start);
    return r;
}

// Row r's signature in the clear, and whether it stands at at + its offset.
inline bool row_matches(int r, const unsigned char* at) {
    const carve_entry& e = carve_table[r];
    for (std::size_t k = 0; k < e.length; ++k)
        if (at[e.offset + k] != (e.signature[k] ^ sig_mask)) return false;
    return true;
}

// The output must be the input from `from` on, byte for byte.
inline void expect_suffix(const std::vector<unsigned char>& in, std::uint64_t from) {
    std::vector<unsigned char> out;
    if (!read(output_path(), out) || from > in.size() || out.size() != in.size() - from ||
        std::memcmp(out.data(), in.data() + from, out.size()) != 0)
        std::abort();
}

[[noreturn]] inline void fail(const carve_run& r, const char* why) {
    std::fprintf(stderr, "%s; the log:\n", why);
    for (const std::string& l : r.lines) std::fprintf(stderr, "  %s", l.c_str());
    std::abort();
}

}  // namespace fuzz

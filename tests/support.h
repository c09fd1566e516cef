// Helpers shared by the test programs: memory byte sources, temporary files and
// paths that work both natively and for the Windows builds under wine64.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/identify.h"
#include "lib/plugin_identify.h"

namespace test {

using bytes = std::vector<unsigned char>;

inline long long memory_read_at(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    const bytes& d = *static_cast<const bytes*>(ctx);
    if (offset >= d.size()) return 0;
    const std::size_t take = std::min<std::uint64_t>(n, d.size() - offset);
    std::memcpy(buf, d.data() + offset, take);
    return static_cast<long long>(take);
}

// A file held in memory; size lets a test claim a size larger than the bytes (the part past
// the bytes reads as missing, as in a file that shrank), or -1 for a size that cannot be taken.
inline byte_source memory_source(const bytes& data, std::int64_t size) {
    return {const_cast<bytes*>(&data), size, memory_read_at};
}

inline id_match identify_bytes(const bytes& data, unsigned flags = 0, std::int64_t size = -2) {
    static std::vector<unsigned char> work(sfx_window);
    id_match m{};
    identify_source(memory_source(data, size == -2 ? static_cast<std::int64_t>(data.size()) : size), flags, work.data(), &m);
    return m;
}

// A Linux path as the program under test sees it (Z: is the root of the file system under wine).
inline std::string native_path(std::string p) {
#ifdef _WIN32
    if (!p.empty() && p[0] == '/') {
        p = "Z:" + p;
        for (char& c : p)
            if (c == '/') c = '\\';
    }
#endif
    return p;
}

// A folder of its own for each test program run, removed by the caller's fixture if wanted.
std::string temp_dir();

std::string write_file(const std::string& name, const bytes& data);

std::string slurp(const std::string& path);

std::vector<std::string> lines(const std::string& text);

struct run_result {
    int code;
    std::string out, err;
};

// Runs the command line (TESMOR_CLI) with args as a user would, its output caught in files:
// Wine's helper processes would hold a pipe open. stdin_from names a file for standard
// input; prefix goes before the program (e.g. a command that drops privileges).
run_result run_cli(const std::vector<std::string>& args, const std::string& stdin_from = "",
                   const std::string& prefix = "");

bytes read_file(const std::string& path);

}  // namespace test

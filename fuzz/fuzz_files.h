// Files for the targets whose cores read and write by path: one input and one output
// per process, in memory-backed /dev/shm where there is one, removed at exit.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

inline std::string scratch(const char* what) {
    static const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return dir + "/tesmor-fuzz-" + std::to_string(getpid()) + "-" + what;
}

inline const std::string& input_path() {
    static const std::string p = [] {
        std::atexit([] {
            std::remove(scratch("in").c_str());
            std::remove(scratch("out").c_str());
        });
        return scratch("in");
    }();
    return p;
}

inline const std::string& output_path() {
    static const std::string p = scratch("out");
    return p;
}

inline void write(const std::string& path, const unsigned char* data, std::size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (n && std::fwrite(data, 1, n, f) != n) || std::fclose(f) != 0) std::abort();
}

// The file's bytes; missing when it does not exist.
inline bool read(const std::string& path, std::vector<unsigned char>& out) {
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

}  // namespace fuzz

// Temporary files for the tests.
#include "support.h"

#include <cstdio>
#include <filesystem>
#include <random>

namespace test {

std::string temp_dir() {
    static std::string dir = [] {
        std::random_device rd;
        auto d = std::filesystem::temp_directory_path() / ("tesmor-test-" + std::to_string(rd()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

std::string write_file(const std::string& name, const bytes& data) {
    const std::string path = (std::filesystem::path(temp_dir()) / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    return path;
}

bytes read_file(const std::string& path) {
    bytes out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

}  // namespace test

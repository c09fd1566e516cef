// Copies standard input into a temporary file that only this process can have created.
#include "stdin_file.h"

#include <cstdio>
#include <filesystem>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// A new, empty file in the temporary folder, opened for writing; null when none can be made.
std::FILE* create_temporary(std::string& path) {
    std::error_code ec;
    const std::string dir = std::filesystem::temp_directory_path(ec).string();
    if (ec) return nullptr;
#ifdef _WIN32
    char name[MAX_PATH];
    if (!GetTempFileNameA(dir.c_str(), "tsm", 0, name)) return nullptr;
    path = name;
    return std::fopen(name, "wb");
#else
    std::string name = dir + "/tesmor-stdin-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    path = name;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
#endif
}

}  // namespace

bool stdin_file::copy() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::FILE* out = create_temporary(path_);
    if (!out) return false;
    static char buf[65536];
    bool ok = true;
    for (std::size_t n; ok && (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) ok = std::fwrite(buf, 1, n, out) == n;
    ok = !std::ferror(stdin) && std::fclose(out) == 0 && ok;
    return ok;
}

stdin_file::~stdin_file() {
    if (!path_.empty()) std::remove(path_.c_str());
}

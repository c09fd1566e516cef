// Temporary files for the tests.
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <sys/wait.h>
#endif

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

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

namespace {

std::string quote(const std::string& s) {
#ifdef _WIN32
    return "\"" + s + "\"";
#else
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
#endif
}

}  // namespace

run_result run_cli(const std::vector<std::string>& args, const std::string& stdin_from, const std::string& prefix) {
    static int n = 0;
    const std::string base = native_path(temp_dir() + "/run" + std::to_string(++n));
    std::string cmd = prefix + quote(native_path(TESMOR_CLI));
    for (const std::string& a : args) cmd.append(" ").append(quote(a));
    if (!stdin_from.empty()) cmd.append(" < ").append(quote(stdin_from));
    cmd.append(" > ").append(quote(base + ".out")).append(" 2> ").append(quote(base + ".err"));
#ifdef _WIN32
    // cmd.exe strips one pair of quotes around the whole line. Under a loaded wine, starting
    // cmd.exe itself now and then fails (-1, the program never ran): that is tried once more.
    cmd = "\"" + cmd + "\"";
    int code = std::system(cmd.c_str());
    if (code == -1) code = std::system(cmd.c_str());
#else
    const int status = std::system(cmd.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return {code, slurp(base + ".out"), slurp(base + ".err")};
}

}  // namespace test

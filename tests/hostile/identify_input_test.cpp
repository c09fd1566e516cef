// Bad inputs for identification, each with the answer it gets: files that are empty, not
// files, unreadable, shrinking, over 4 GiB, or named by long and unusual paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using test::run_cli;
using test::bytes;

namespace {

bytes zip_bytes() {
    bytes b(100, 0x20);
    b[0] = 'P', b[1] = 'K', b[2] = 3, b[3] = 4;
    return b;
}

// A sparse file of size bytes holding head at 0 and tail at its end; empty when the file system cannot.
std::string sparse_file(const std::string& name, std::uint64_t size, const bytes& head, const bytes& tail) {
    const std::string path = test::write_file(name, head);
    std::error_code ec;
    fs::resize_file(path, size, ec);
    if (ec) return "";
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return "";
#ifdef _WIN32
    const int sought = _fseeki64(f, static_cast<long long>(size - tail.size()), SEEK_SET);
#else
    const int sought = fseeko(f, static_cast<off_t>(size - tail.size()), SEEK_SET);
#endif
    const bool ok = sought == 0 && std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
    return std::fclose(f) == 0 && ok ? path : "";
}

struct input_case {
    const char* name;
    std::function<std::string()> make;   // the path to name on the command line; empty: skip the case
    int code;
    std::string out;                      // "--brief --explain --json" line, PATH standing for the path
};

std::ostream& operator<<(std::ostream& os, const input_case& c) { return os << c.name; }

class BadInput : public testing::TestWithParam<input_case> {};

std::string json_escaped(const std::string& p) {
    std::string out;
    for (char c : p) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

TEST_P(BadInput, GetsItsAnswer) {
    const input_case& c = GetParam();
    const std::string path = c.make();
    if (path.empty()) GTEST_SKIP() << "cannot be made here";
    const test::run_result r = run_cli({"--json", "--explain", "--no-detail", test::native_path(path)});
    EXPECT_EQ(r.code, c.code) << r.err;
    std::string want = c.out;
    want.replace(want.find("PATH"), 4, json_escaped(test::native_path(path)));
    EXPECT_EQ(r.out, want + "\n");
}

const std::string unknown = R"j("type": "-- unknown --", "extension": "", "credit": "", "mime": "application/octet-stream", "confidence": null, "table": null, "row": null, "offset": null})j";
const std::string pkware = R"j("credit": "PKWARE, Inc. (Phil Katz)")j";

INSTANTIATE_TEST_SUITE_P(Identify, BadInput, testing::Values(
    input_case{"empty_file", [] { return test::write_file("empty", {}); }, 0, R"j({"path": "PATH", )j" + unknown},
    input_case{"directory", [] {
        fs::create_directories(test::temp_dir() + "/a-directory");
        return test::temp_dir() + "/a-directory";
    }, 1, R"j({"path": "PATH", "error": "is a directory"})j"},
    // An executable over 4 GiB: its SFX window is its first 200 KiB.
    input_case{"sparse_executable_over_4_gib", [] {
        bytes head(600, 0);
        head[0] = 'M', head[1] = 'Z', head[300] = 'P', head[301] = 'K', head[302] = 3, head[303] = 4;
        return sparse_file("huge.exe", (std::uint64_t{1} << 32) + 1000, head, {0});
    }, 0, R"j({"path": "PATH", "type": "ZIP SFX", "extension": "EXE/COM/etc.", )j" + pkware + R"j(, "mime": "application/x-ms-dos-executable", "confidence": "low", "table": "sfx", "row": 1, "offset": 300})j"},
    // Its tail stands past 4 GiB and is found there, not at the size cut to 32 bits.
    input_case{"sparse_file_with_a_tail_past_4_gib", [] {
        return sparse_file("huge.dwc", (std::uint64_t{1} << 32) + 6, {' '}, {0x00, 0x00, 0x00, 'D', 'W', 'C'});
    }, 0, R"j({"path": "PATH", "type": "DWC", "extension": "DWC", "credit": "Dean W. Cooper", "mime": "application/octet-stream", "confidence": "low", "table": "tail", "row": 2, "offset": 4294967298})j"},
    input_case{"spaces_in_the_name", [] { return test::write_file("a name  with spaces .zip", zip_bytes()); }, 0,
               R"j({"path": "PATH", "type": "ZIP", "extension": "ZIP", )j" + pkware + R"j(, "mime": "application/zip", "confidence": "low", "table": "header", "row": 1, "offset": 0})j"}
#ifndef _WIN32
    ,
    input_case{"fifo_is_never_read", [] {
        const std::string p = test::temp_dir() + "/a-fifo";
        return mkfifo(p.c_str(), 0600) == 0 ? p : "";
    }, 1, R"j({"path": "PATH", "error": "not a regular file"})j"},
    input_case{"device", [] { return std::string("/dev/zero"); }, 1, R"j({"path": "PATH", "error": "not a regular file"})j"},
    input_case{"utf8_name", [] { return test::write_file("caf\xC3\xA9 \xE5\x90\x8D \xF0\x9F\x93\xA6.zip", zip_bytes()); }, 0,
               R"j({"path": "PATH", "type": "ZIP", "extension": "ZIP", )j" + pkware + R"j(, "mime": "application/zip", "confidence": "low", "table": "header", "row": 1, "offset": 0})j"}
#endif
), [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
// Names pass through the ANSI code page: one it holds works, and is written as UTF-8 in JSON;
// one it cannot hold, met in a folder, gets a clear error instead of a wrong name.
TEST(BadInputNames, AnsiCodePage) {
    const fs::path dir = fs::path(test::temp_dir()) / "names";
    fs::create_directories(dir);
    const bytes z = zip_bytes();
    for (const wchar_t* name : {L"caf\u00E9.zip", L"\u540D.zip"}) {
        std::ofstream f(dir / name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(z.data()), static_cast<std::streamsize>(z.size()));
    }
    const test::run_result r = run_cli({"--json", "--recursive", dir.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "{\"path\": \"" + json_escaped(dir.string()) + "\\\\caf\xC3\xA9.zip\", \"type\": \"ZIP\", \"extension\": \"ZIP\", " +
                         pkware + ", \"mime\": \"application/zip\", \"confidence\": \"low\", \"family\": null, \"version\": null}\n");
    EXPECT_EQ(r.err, "tesmor: " + dir.string() + "\\\xE5\x90\x8D.zip: cannot be named in the system's code page\n");
}
#endif

#ifndef _WIN32
// Root reads anything: the run drops to nobody, as a user without the right would be.
TEST(BadInputAsUser, UnreadableFileCannotBeOpened) {
    if (std::system("command -v setpriv >/dev/null") != 0 && geteuid() == 0) GTEST_SKIP() << "no setpriv to drop root";
    const std::string secret = test::write_file("unreadable.zip", zip_bytes());
    chmod(secret.c_str(), 0);
    chmod(test::temp_dir().c_str(), 0755);
    const std::string prefix = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const test::run_result r = run_cli({"--json", secret, "--", test::write_file("readable.zip", zip_bytes())}, "", prefix);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "{\"path\": \"" + secret + "\", \"error\": \"cannot open\"}");
    EXPECT_NE(r.out.find("\"type\": \"ZIP\""), std::string::npos) << "the next file is still identified";
}
#endif

// A path of exactly n characters as the program receives it, to a small ZIP file.
std::string path_of_length(std::size_t n) {
    const std::string base = test::native_path(test::temp_dir()) + (fs::path::preferred_separator == '\\' ? "\\long" : "/long") +
                             std::to_string(n);
    std::string p = base;
    const char sep = static_cast<char>(fs::path::preferred_separator);
    // Directories of up to 100 characters, then a file name that makes up the rest.
    while (n - p.size() > 110) p += sep + std::string(100, 'd');
    p += sep + std::string(n - p.size() - 5, 'f') + ".zip";
    return p;
}

bool make_long(const std::string& p) {
    std::error_code ec;
    fs::create_directories(fs::path(p).parent_path(), ec);
    std::ofstream f(fs::path(p), std::ios::binary);
    const bytes z = zip_bytes();
    f.write(reinterpret_cast<const char*>(z.data()), static_cast<std::streamsize>(z.size()));
    return !ec && f.good();
}

TEST(BadInputPaths, LongPaths) {
    for (std::size_t n : {259, 260, 300}) {
        const std::string p = path_of_length(n);
        ASSERT_EQ(p.size(), n);
        if (!make_long(p)) {
            ADD_FAILURE() << "cannot make a path of " << n << " characters here";
            continue;
        }
        const test::run_result r = run_cli({"--brief", p});
#ifdef _WIN32
        // The classic path limit: 259 characters and the NUL. Past it, a name opens where the
        // system allows long paths and is otherwise refused with a clear error.
        if (n <= 259) {
            EXPECT_EQ(r.code, 0) << n;
            EXPECT_EQ(r.out, "ZIP\n") << n;
        } else if (r.code == 0) {
            EXPECT_EQ(r.out, "ZIP\n") << n << ": wine, like Windows with long paths enabled, opens it";
        } else {
            EXPECT_EQ(r.code, 1) << n;
            EXPECT_EQ(r.err, "tesmor: " + p + ": cannot open\n") << n;
        }
#else
        EXPECT_EQ(r.code, 0) << n << r.err;
        EXPECT_EQ(r.out, "ZIP\n") << n;
#endif
    }
}

}  // namespace

// The command line end to end: output formats, exit codes, inputs of every kind, order under --jobs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using test::bytes;
using test::lines;
using test::run_cli;
using test::run_result;

namespace {

// A path as --json writes it.
std::string json_path(const std::string& p) {
    std::string out;
    for (char c : p) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

bytes zip_bytes(std::size_t size = 100) {
    bytes b(size, 0x20);
    b[0] = 'P', b[1] = 'K', b[2] = 3, b[3] = 4;
    return b;
}

bytes mz_bytes(std::size_t size) {
    bytes b(size, 0);
    b[0] = 'M', b[1] = 'Z';
    b[size - 2] = 'R', b[size - 1] = 'K';   // a tail row, seen only by small executables
    return b;
}

TEST(Cli, JsonLinesInInputOrderAndExitCodes) {
    const std::string zip = test::write_file("a.zip", zip_bytes());
    const std::string text = test::write_file("notes.txt", bytes(40, 'x'));
    const std::string missing = test::temp_dir() + "/missing.bin";
    run_result r = run_cli({"--json", zip, text, missing});
    EXPECT_EQ(r.code, 1);
    const auto l = lines(r.out);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "{\"path\": \"" + json_path(zip) + "\", \"type\": \"ZIP\", \"extension\": \"ZIP\", \"credit\": \"PKWARE, Inc. (Phil Katz)\", \"mime\": \"application/zip\", \"confidence\": \"low\", \"family\": null, \"version\": null}");
    EXPECT_EQ(l[1], "{\"path\": \"" + json_path(text) + "\", \"type\": \"-- unknown --\", \"extension\": \"\", \"credit\": \"\", \"mime\": \"application/octet-stream\", \"confidence\": null, \"family\": null, \"version\": null}");
    EXPECT_EQ(l[2], "{\"path\": \"" + json_path(missing) + "\", \"error\": \"cannot open\"}");

    r = run_cli({"--json", zip, text});
    EXPECT_EQ(r.code, 0) << "an unknown type is no error";
}

TEST(Cli, TextFormats) {
    const std::string zip = test::write_file("b.zip", zip_bytes());
    EXPECT_EQ(run_cli({zip}).out, zip + ": ZIP\n");
    EXPECT_EQ(run_cli({"--brief", zip}).out, "ZIP\n");
    EXPECT_EQ(run_cli({"--verbose", zip}).out, zip + ": ZIP (real extension: ZIP; credit: PKWARE, Inc. (Phil Katz))\n");
    EXPECT_EQ(run_cli({"--explain", zip}).out, zip + ": ZIP [header row 1 at offset 0, confidence low]\n");
    const std::string big = test::write_file("c.zip", zip_bytes(600));
    EXPECT_EQ(run_cli({"--force-sfx", "--explain", big}).out, big + ": ZIP SFX [sfx row 1 at offset 0, confidence low]\n");
    const run_result missing = run_cli({test::temp_dir() + "/nothing"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "tesmor: " + test::temp_dir() + "/nothing: cannot open\n");
    EXPECT_EQ(run_cli({"--version"}).out, "tesmor " TESMOR_PROJECT_VERSION "\n");
    EXPECT_NE(run_cli({"--help"}).out.find("--files-from"), std::string::npos);
}

TEST(Cli, ExplainInJson) {
    bytes tail(300, 0x20);
    tail[296] = 0x00, tail[297] = 'D', tail[298] = 'W', tail[299] = 'C';
    const std::string dwc = test::write_file("x.dwc", tail);
    EXPECT_EQ(run_cli({"--json", "--explain", dwc}).out,
              "{\"path\": \"" + json_path(dwc) + "\", \"type\": \"DWC\", \"extension\": \"DWC\", \"credit\": \"Dean W. Cooper\", \"mime\": \"application/octet-stream\", "
              "\"confidence\": \"low\", \"table\": \"tail\", \"row\": 2, \"offset\": 296, \"family\": null, \"version\": null}\n");
    const std::string plain = test::write_file("plain.txt", bytes(10, 'x'));
    EXPECT_NE(run_cli({"--json", "--explain", plain}).out.find("\"table\": null, \"row\": null, \"offset\": null"), std::string::npos);
}

// The family the structures name is the plain answer, with its version; JSON keeps the tables'
// type and gives "family" and "version". --detail adds one more line in the text forms, the
// other four keys in JSON; --no-detail answers from the tables alone. Standard input is read
// whole for the detail.
TEST(Cli, DetailAddsALineOrSixKeys) {
    const std::string installer = test::native_path(std::string(TESMOR_FIXTURES) + "/installer.exe");
    if (test::read_file(std::string(TESMOR_FIXTURES) + "/installer.exe").empty())
        GTEST_SKIP() << "installer.exe was not made: makensis is not installed";
    const std::string plain = test::write_file("plain-detail.txt", bytes(40, 'x'));
    const std::string nsis = "nsis 3.08; compressor: zlib, solid: no, charset: unicode; payload at ";
    const std::string commands = "; unpack: 7z x FILE -oDIR; silent: /S";

    auto l = lines(run_cli({"--detail", installer, plain}).out);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], installer + ": Nullsoft Scriptable Install System installer (nsis 3.08)");
    EXPECT_EQ(l[1].rfind(installer + ": detail: " + nsis, 0), 0u) << l[1];
    EXPECT_EQ(l[1].substr(l[1].size() - commands.size()), commands);
    EXPECT_EQ(l[2], plain + ": -- unknown --");
    EXPECT_EQ(l[3], plain + ": detail: none");
    EXPECT_EQ(run_cli({"-b", "-D", plain}).out, "-- unknown --\ndetail: none\n");
    EXPECT_EQ(run_cli({"-i", "-D", plain}).out, plain + ": application/octet-stream\n" + plain + ": detail: none\n");
    const std::string from_stdin = run_cli({"-D", "-"}, installer).out;
    EXPECT_EQ(from_stdin.substr(from_stdin.find('\n') + 1).rfind("-: detail: " + nsis, 0), 0u) << from_stdin;

    const std::string before = run_cli({"--json", installer, plain}).out;
    l = lines(run_cli({"--json", "--detail", installer, plain}).out);
    ASSERT_EQ(l.size(), 2u);
    const std::string keys = ", \"family\": \"nsis\", \"version\": \"3.08\", \"detail\": {\"compressor\": \"zlib\", "
                             "\"solid\": \"no\", \"charset\": \"unicode\"}, \"payload\": {\"offset\": ";
    const std::size_t at = l[0].find(keys);
    ASSERT_NE(at, std::string::npos) << l[0];
    const std::string last = ", \"unpack\": \"7z x FILE -oDIR\", \"silent\": \"/S\"}";
    EXPECT_EQ(l[0].substr(l[0].size() - last.size()), last);
    const std::string none = ", \"family\": null, \"version\": null, \"detail\": null, \"payload\": null, \"unpack\": null, "
                             "\"silent\": null}";
    EXPECT_EQ(l[1].substr(l[1].size() - none.size()), none);
    // Take the keys away and what is left is the answer without --detail.
    // Take the detail's last four keys away and what is left is the answer without --detail.
    const auto family_only = [](const std::string& line) { return line.substr(0, line.find(", \"detail\": ")) + "}\n"; };
    EXPECT_EQ(family_only(l[0]) + family_only(l[1]), before);

    EXPECT_EQ(run_cli({"--no-detail", installer}).out, installer + ": Nullsoft Scriptable Install System (NSIS)\n");
    std::string tables = before.substr(0, before.find('\n') + 1);
    const std::string named = ", \"family\": \"nsis\", \"version\": \"3.08\"";
    ASSERT_NE(tables.find(named), std::string::npos) << tables;
    tables.erase(tables.find(named), named.size());
    EXPECT_EQ(run_cli({"--json", "--no-detail", installer}).out, tables);
    const std::string explained = run_cli({"-e", installer}).out;
    EXPECT_NE(explained.find("(nsis 3.08) [structure; the tables: Nullsoft Scriptable Install System (NSIS) [sfx row "),
              std::string::npos)
        << explained;
    EXPECT_EQ(run_cli({"-D", "--no-detail", installer}).code, 2);

    const auto families = lines(run_cli({"--list-families"}).out);
    ASSERT_EQ(families.size(), 49u);
    EXPECT_EQ(families[0], "nsis\tNullsoft Scriptable Install System installer\t7z x FILE -oDIR\t/S");
}

// An answer below the level asked for is given as an unknown file in every output form, with
// the same exit status; a real archive passes where the same signature before junk does not.
TEST(Cli, MinConfidenceGivesUnconfirmedAnswersAsUnknown) {
    const std::string junk = test::write_file("junk.bin", zip_bytes());
    const std::string text = test::write_file("text.bin", bytes(40, 'x'));
    const std::string real = test::native_path(std::string(TESMOR_FIXTURES) + "/zip.zip");
    for (const char* form : {"--json", "--brief", "--explain", "--mime"}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(run_cli({form, "--min-confidence", "low", junk}).out, run_cli({form, junk}).out) << "low: every answer";
        const run_result below = run_cli({form, "--min-confidence", "medium", junk});
        const run_result unknown = run_cli({form, text});
        EXPECT_EQ(below.code, unknown.code);
        // The unknown file's output with the other name (if the form writes names), as it writes them.
        const bool json = std::string(form) == "--json";
        const std::string from = json ? json_path(text) : text, to = json ? json_path(junk) : junk;
        std::string want = unknown.out;
        if (const std::size_t name = want.find(from); name != std::string::npos) want.replace(name, from.size(), to);
        EXPECT_EQ(below.out, want);
        if (fs::exists(real)) {
            EXPECT_EQ(run_cli({form, "--min-confidence", "high", real}).out, run_cli({form, real}).out);
        }
    }
    if (fs::exists(real)) {
        EXPECT_EQ(run_cli({"--brief", "--explain", real}).out, "ZIP [header row 1 at offset 0, confidence high]\n");
    }
}

struct usage_case {
    const char* what;
    std::vector<std::string> args;
};

std::ostream& operator<<(std::ostream& os, const usage_case& c) { return os << c.what; }

class UsageErrors : public testing::TestWithParam<usage_case> {};

TEST_P(UsageErrors, ExitTwoWithAHint) {
    const run_result r = run_cli(GetParam().args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("tesmor: "), std::string::npos);
    EXPECT_NE(r.err.find("--help"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageErrors,
                         testing::Values(usage_case{"no_file", {}}, usage_case{"unknown_option", {"--frobnicate", "x"}},
                                         usage_case{"jobs_zero", {"--jobs", "0", "x"}},
                                         usage_case{"jobs_word", {"--jobs", "many", "x"}},
                                         usage_case{"jobs_missing", {"--jobs"}},
                                         usage_case{"level_unknown", {"--min-confidence", "certain", "x"}},
                                         usage_case{"level_missing", {"--min-confidence"}}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Cli, SizesAroundTheSfxThreshold) {
    struct {
        const char* name;
        bytes data;
        const char* type;
    } cases[] = {
        {"empty.bin", {}, "-- unknown --"},
        {"five.bin", bytes{'1', '2', '3', '4', '5'}, "-- unknown --"},
        {"mz512.exe", mz_bytes(512), "RK"},
        {"mz513.exe", mz_bytes(513), "-- unknown --"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_cli({"--brief", test::write_file(c.name, c.data)}).out, std::string(c.type) + "\n") << c.name;
}

TEST(Cli, JobsKeepTheInputOrder) {
    const fs::path dir = fs::path(test::temp_dir()) / "many";
    fs::create_directories(dir);
    std::string list;
    // 301 names: the threads take them in runs, and the last run is a short one.
    for (int i = 0; i < 301; ++i) {
        bytes b = i % 3 ? zip_bytes(50 + i) : mz_bytes(20000 + i);
        list += (i == 150 ? (dir / "missing").string() : test::write_file("many/f" + std::to_string(i), b)) + "\n";
    }
    // A list, not arguments: 301 names are more than a Windows command line holds.
    const std::string names = test::write_file("many.txt", bytes(list.begin(), list.end()));
    const run_result one = run_cli({"--json", "--jobs", "1", "--files-from", names});
    const run_result seven = run_cli({"--json", "--jobs", "7", "--files-from", names});
    EXPECT_EQ(one.code, 1);
    EXPECT_EQ(seven.code, 1);
    ASSERT_EQ(lines(one.out).size(), 301u);
    EXPECT_EQ(one.out, seven.out);
    EXPECT_NE(lines(one.out)[150].find("\"error\": \"cannot open\""), std::string::npos);
    EXPECT_NE(lines(one.out)[300].find("f300"), std::string::npos);
}

TEST(Cli, RecursionAndDirectories) {
    const fs::path root = fs::path(test::temp_dir()) / "tree";
    fs::create_directories(root / "b" / "deep");
    test::write_file("tree/a.zip", zip_bytes());
    test::write_file("tree/b/deep/c.zip", zip_bytes());
    test::write_file("tree/b/z.txt", bytes(10, 'z'));
#ifndef _WIN32
    fs::create_directory_symlink(root, root / "b" / "loop");   // never followed
#endif
    const run_result r = run_cli({"--brief", "--recursive", root.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "ZIP\nZIP\n-- unknown --\n");

    const run_result plain = run_cli({"--json", root.string()});
    EXPECT_EQ(plain.code, 1);
    EXPECT_NE(plain.out.find("\"error\": \"is a directory\""), std::string::npos);
}

TEST(Cli, FilesFromListsAndStandardInput) {
    const std::string zip = test::write_file("d.zip", zip_bytes());
    const std::string text = test::write_file("e.txt", bytes(10, 'e'));
    const std::string list = test::write_file("list.txt", [&] {
        std::string s = zip + "\r\n" + text + "\n";
        return bytes(s.begin(), s.end());
    }());
    EXPECT_EQ(run_cli({"--brief", "--files-from", list}).out, "ZIP\n-- unknown --\n");
    std::string nul = zip + std::string(1, '\0') + text + std::string(1, '\0');
    const std::string list0 = test::write_file("list0.txt", bytes(nul.begin(), nul.end()));
    EXPECT_EQ(run_cli({"--brief", "-0", "--files-from", "-"}, list0).out, "ZIP\n-- unknown --\n");
#ifndef _WIN32
    // A list longer than one read of it (64 KiB), a line's CR the last byte of the first read and
    // its LF the first of the next: a name split between reads is read as one. The name that
    // straddles is the zip's, its last separator repeated (a POSIX spelling) to the right length.
    std::string crlf;
    std::size_t count = 0;
    for (; crlf.size() + 2 * (zip.size() + 2) < 65536; ++count) crlf += zip + "\r\n";
    std::string straddling = zip;
    straddling.insert(straddling.rfind('/'), 65535 - crlf.size() - zip.size(), '/');
    crlf += straddling + "\r\n" + zip + "\r\n";
    count += 2;
    const run_result many = run_cli({"--brief", "--files-from", test::write_file("long.txt", bytes(crlf.begin(), crlf.end()))});
    EXPECT_EQ(many.code, 0) << many.err;
    std::string zips;
    for (std::size_t i = 0; i < count; ++i) zips += "ZIP\n";
    EXPECT_EQ(many.out, zips);
#endif
    EXPECT_EQ(run_cli({"--brief", "-"}, zip).out, "ZIP\n");
    EXPECT_EQ(run_cli({"--json", "-"}, zip).out, "{\"path\": \"-\", \"type\": \"ZIP\", \"extension\": \"ZIP\", \"credit\": \"PKWARE, Inc. (Phil Katz)\", \"mime\": \"application/zip\", \"confidence\": \"low\", \"family\": null, \"version\": null}\n");
    // Standard input larger than the SFX window keeps its head and its tail.
    bytes big = mz_bytes(300 * 1024);
    big[100000] = 'R', big[100001] = 'a', big[100002] = 'r', big[100003] = '!';
    EXPECT_EQ(run_cli({"--brief", "-"}, test::write_file("big.exe", big)).out, "RAR SFX\n");
    // Past the head: the deep search looks through the rest, and a tail row of one's own 60 KiB
    // back from the end is read where it stands.
    bytes far = mz_bytes(300 * 1024);
    const unsigned char seven_zip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    std::copy(std::begin(seven_zip), std::end(seven_zip), far.begin() + 250000);
    const run_result deep = run_cli({"--brief", "--deep", "-"}, test::write_file("far.exe", far));
    EXPECT_EQ(deep.out, "7-ZIP SFX\n") << deep.err;
    bytes tail_row(300 * 1024, 0);
    std::copy_n("ABC", 3, tail_row.end() - 61440);
    const std::string row = "tail\t61440\t41 42 43\tABC\tABC\tme\tx/y\n";
    const std::string sig = test::write_file("far.sig", bytes(row.begin(), row.end()));
    const run_result own = run_cli({"--brief", "--signatures", sig, "-"}, test::write_file("far.bin", tail_row));
    EXPECT_EQ(own.out, "ABC\n") << own.err;
}

#ifndef _WIN32
// Names written into a pipe are answered as they come, as `find ... | tesmor --files-from -`
// is watched: the first answer is out while the list is still open, with one job or several.
TEST(Cli, NamesFromAPipeAreAnsweredWhileTheListIsOpen) {
    const std::string zip = test::write_file("flow.zip", zip_bytes());
    for (const char* jobs : {"1", "2"}) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            execl(TESMOR_CLI, TESMOR_CLI, "--brief", "--jobs", jobs, "--files-from", "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        const std::string name = zip + "\n";
        ASSERT_EQ(write(in[1], name.data(), name.size()), static_cast<ssize_t>(name.size()));
        pollfd answer{out[0], POLLIN, 0};
        EXPECT_EQ(poll(&answer, 1, 30000), 1) << "no answer while the list was open, " << jobs << " jobs";
        ASSERT_EQ(write(in[1], name.data(), name.size()), static_cast<ssize_t>(name.size()));
        close(in[1]);
        std::string got;
        char buf[256];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(got, "ZIP\nZIP\n") << jobs << " jobs";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << jobs << " jobs";
    }
}
#endif

TEST(Cli, SparseFileOfThreeGigabytes) {
    const std::string path = test::temp_dir() + "/huge.exe";
    {
        std::ofstream f(path, std::ios::binary);
        bytes head = mz_bytes(600);
        head[300] = 'P', head[301] = 'K', head[302] = 3, head[303] = 4;
        f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    }
    std::error_code ec;
    fs::resize_file(path, std::uintmax_t{3} << 30, ec);
    if (ec) GTEST_SKIP() << "no sparse file here: " << ec.message();
    EXPECT_EQ(run_cli({"--brief", "--explain", path}).out, "ZIP SFX [sfx row 1 at offset 300, confidence low]\n");
    fs::remove(path);
}

#ifndef _WIN32
TEST(Cli, FifosDevicesAndUnreadableFiles) {
    const std::string fifo = test::temp_dir() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_result r = run_cli({"--json", fifo, "/dev/null"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lines(r.out).size(), 2u);
    EXPECT_NE(r.out.find("\"error\": \"not a regular file\""), std::string::npos);

    const std::string secret = test::write_file("secret.zip", zip_bytes());
    chmod(secret.c_str(), 0);
    chmod(test::temp_dir().c_str(), 0755);
    // Root reads anything: drop to nobody for this run where that is possible.
    const std::string prefix = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if (geteuid() == 0 && std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv to drop root";
    r = run_cli({"--json", secret}, "", prefix);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "{\"path\": \"" + secret + "\", \"error\": \"cannot open\"}\n");
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER
#endif
#endif
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(UNDER_ADDRESS_SANITIZER)
// Under a limit on the address space (which a sanitizer's shadow memory would not fit), with
// many threads asked for: every subcommand does its work on fewer threads, or ends with one
// message and status 1; none aborts. Runs repeat, as threads run out of memory at random.
TEST(Cli, AddressSpaceLimitEndsInWorkOrAMessageNeverAnAbort) {
    const std::string dir = TESMOR_FIXTURES;
    const std::string err = test::temp_dir() + "/limit.err";
    // The service runs until timeout stops it (its status then its own, 0) or ends at once.
    const std::string serve = "serve --listen 127.0.0.1:0 -J 64";
    const std::vector<std::string> cases = {
        "-r --json -J 64 '" + dir + "'",
        "-r --inside=4 --detail -J 64 '" + dir + "'",
        "entropy --jobs 64 --blocks 64 '" + dir + "/installer.exe'",
        "carve --overlay -o '" + test::temp_dir() + "/limit-out' '" + dir + "/installer.exe'",
        serve,
    };
    for (const std::string& args : cases)
        for (int run = 0; run < 3; ++run) {
            const std::string wrap = args == serve ? "timeout --preserve-status 2 " : "";
            const std::string cmd = wrap + "prlimit --as=167772160 '" TESMOR_CLI "' " + args + " > /dev/null 2> '" + err + "'";
            const int status = std::system(cmd.c_str());
            const std::string said = test::slurp(err);
            ASSERT_TRUE(WIFEXITED(status)) << args << ": " << said;
            const int code = WEXITSTATUS(status);
            EXPECT_TRUE(code == 0 || code == 1) << args << ": status " << code << ": " << said;
            EXPECT_EQ(said.find("terminate"), std::string::npos) << args << ": " << said;
            if (code == 1) {
                EXPECT_EQ(said.rfind("tesmor: ", 0), 0u) << args << ": " << said;
            }
        }
    // Too little room to load libarchive at all: the walk says memory ran out, not that this
    // build cannot open containers.
    const std::string zip = dir + "/zip.zip";
    const int status = std::system(("prlimit --as=41943040 '" TESMOR_CLI "' --inside '" + zip + "' > /dev/null 2> '" + err + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(test::slurp(err), "tesmor: " + zip + ": out of memory\n");
}
#endif

#ifndef _WIN32
// Standard output on a full disk: every subcommand says so once on standard error and exits 1,
// whether the write or only the last flush fails (a long run fails before its end and stops).
TEST(Cli, OutputThatCannotBeWrittenIsOneErrorInEverySubcommand) {
    // The full device made here (character device 1, 7), as machines without /dev/full need.
    const std::string full = test::temp_dir() + "/full";
    ASSERT_TRUE(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 || fs::exists("/dev/full"))
        << "cannot make the full device: " << std::strerror(errno);
    const std::string device = fs::exists(full) ? full : "/dev/full";
    const std::string zip = test::write_file("full.zip", zip_bytes());
    bytes sfx(3000, 'x');
    const bytes z = zip_bytes();
    sfx.insert(sfx.end(), z.begin(), z.end());
    const std::string carrier = test::write_file("full-carrier.bin", sfx);
    std::vector<std::string> many;
    for (int i = 0; i < 2000; ++i) many.push_back(zip);
    const std::vector<std::vector<std::string>> cases = {
        {zip}, {"--json", zip}, {"--list-formats"}, {"--help"}, {"--version"}, many,
        {"carve", "-o", test::temp_dir() + "/full-out.zip", carrier}, {"carve", "--help"},
        {"entropy", zip}, {"entropy", "--json", "--blocks", "16", zip}, {"entropy", "--help"},
    };
    for (const std::vector<std::string>& args : cases) {
        std::string cmd = "'" TESMOR_CLI "'";
        for (const std::string& a : args) cmd += " '" + a + "'";
        const std::string err = test::temp_dir() + "/full.err";
        const int status = std::system((cmd + " > '" + device + "' 2> '" + err + "'").c_str());
        const std::string what = args.size() > 3 ? args[0] + " ..." : cmd;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << what;
        EXPECT_EQ(test::slurp(err), "tesmor: cannot write to standard output: No space left on device\n") << what;
    }
}
#endif

TEST(Cli, JsonEscapesEveryPath) {
    const std::string name = std::string("we\"ird\\na\tme\x01\xE9\xC3\xA9");
    const std::string path = test::write_file(name, zip_bytes());
    const std::string out = run_cli({"--json", path}).out;
    EXPECT_NE(out.find("we\\\"ird\\\\na\\tme\\u0001\\udce9\xC3\xA9\""), std::string::npos) << out;
}
#endif

}  // namespace

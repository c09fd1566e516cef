// tesmor extract end to end: every archive among the fixtures written out as bsdtar writes it,
// names that would climb out of the folder or that Windows refuses, links never followed,
// files kept unless asked, and bombs and interrupted runs that leave no part of a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/inside/fixture_files.h"
#include "tests/support.h"

namespace fs = std::filesystem;
using test::lines;
using test::run_cli;
using test::run_result;

namespace {

std::string fixture(const std::string& name) { return std::string(INSIDE_FIXTURES) + "/" + name; }
std::string quote(const std::string& s) { return "'" + s + "'"; }

// A fresh folder of the test's own.
std::string fresh(const std::string& name) {
    const std::string d = test::temp_dir() + "/extract-" + name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// Every regular file below dir, by its path relative to dir, with its bytes; links and other
// files by their path alone, so that one where a file should be shows.
std::map<std::string, test::bytes> tree(const std::string& dir) {
    std::map<std::string, test::bytes> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir).generic_string();
        if (it->is_symlink()) out[rel + " (link)"];
        else if (it->is_regular_file()) out[rel] = test::read_file(it->path().string());
    }
    return out;
}

// The "written_to" of each member line of a --json run.
std::vector<std::string> written(const run_result& r) {
    std::vector<std::string> out;
    for (const std::string& l : lines(r.out)) {
        const std::size_t at = l.find("\"written_to\": \"");
        if (at != std::string::npos) out.push_back(l.substr(at + 15, l.find('"', at + 15) - at - 15));
    }
    return out;
}

// Each archive among the fixtures that bsdtar extracts gives the same files, byte for byte: at
// depth 1, or 2 where the file is a compressed stream whose content holds the members (a
// .tar.gz writes its members into a folder named after the .tar).
TEST(Extract, EveryArchiveAsBsdtarWritesIt) {
    const std::vector<std::string> files = test::every_fixture();
    int compared = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const std::string theirs = fresh("bsdtar"), ours = fresh("ours");
        if (std::system(("bsdtar -xf " + quote(f) + " -C " + theirs + " 2>/dev/null").c_str()) != 0) continue;
        std::map<std::string, test::bytes> expected;
        for (auto& [name, data] : tree(theirs))
            if (name.find(" (link)") == std::string::npos) expected[name] = std::move(data);
        if (expected.empty() || expected.count("data")) continue;   // bsdtar's name for a stream's content
        // One member that bsdtar does not write: the content of a compressed stream (a .tar, an
        // RPM's .cpio), which bsdtar reads through.
        const auto listing = lines(run_cli({"--inside", "--json", f}).out);
        const std::size_t at = listing.size() == 2 ? listing[1].find("\"member\": [\"") : std::string::npos;
        const bool stream = at != std::string::npos &&
                            !expected.count(listing[1].substr(at + 12, listing[1].find('"', at + 12) - at - 12));
        const run_result r = run_cli({"extract", stream ? "--inside=2" : "--inside=1", f, "-o", ours});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        std::map<std::string, test::bytes> got = tree(ours);
        if (stream) {
            std::map<std::string, test::bytes> inner;
            for (auto& [name, data] : got) inner[name.substr(name.find('/') + 1)] = std::move(data);
            got = std::move(inner);
        }
        EXPECT_EQ(got, expected);
        ++compared;
    }
    EXPECT_GE(compared, 20) << "most fixtures are archives bsdtar reads";
}

// Names as archives store them and as they are written: never above the folder nor at the
// root, parts Windows refuses changed, a link in the archive never written nor followed.
TEST(Extract, NamesStayInsideTheFolder) {
    const std::string canary = fresh("canary");
    // As a hostile archive stores them: Python's tarfile and zipfile write names as given.
    const std::string tar = test::temp_dir() + "/evil.tar", zip = test::temp_dir() + "/names.zip";
    const std::string script =
        "import io, sys, tarfile, zipfile\n"
        "t = tarfile.open(sys.argv[1], 'w')\n"
        "def add(name):\n"
        "    i = tarfile.TarInfo(name); i.size = 1; t.addfile(i, io.BytesIO(b'x'))\n"
        "add('../../up.txt'); add('/etc/tesmor-abs.txt')\n"
        "i = tarfile.TarInfo('link'); i.type = tarfile.SYMTYPE; i.linkname = sys.argv[3]; t.addfile(i)\n"
        "add('link/through.txt')\n"
        "i = tarfile.TarInfo('null'); i.type = tarfile.CHRTYPE; i.devmajor, i.devminor = 1, 3; t.addfile(i)\n"
        "t.close()\n"
        "z = zipfile.ZipFile(sys.argv[2], 'w')\n"
        "for n in ['CON', 'aux.txt', 'a:b|c?.txt', 'dots. ', 'dir\\\\deep\\\\x.txt', 'C:/windows/x.txt', 'x/./y/../z.txt']:\n"
        "    z.writestr(n, n)\n";
    test::write_file("evil.py", test::bytes(script.begin(), script.end()));
    ASSERT_EQ(std::system(("/usr/bin/python3 " + test::temp_dir() + "/evil.py " + tar + " " + zip + " " + canary).c_str()), 0);
    const std::string out = fresh("names");
    const run_result r = run_cli({"extract", tar, zip, "-o", out});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> names;
    for (const auto& [name, data] : tree(out)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"C_/windows/x.txt", "_CON", "_aux.txt", "a_b_c_.txt", "dir/deep/x.txt", "dots._",
                                               "etc/tesmor-abs.txt", "link/through.txt", "up.txt", "x/y/z.txt"}));
    EXPECT_TRUE(fs::is_empty(canary)) << "nothing through the link";
    EXPECT_FALSE(fs::exists(test::temp_dir() + "/up.txt"));
    EXPECT_FALSE(fs::exists("/etc/tesmor-abs.txt"));
}

// A link already in the folder is never written through, even with --overwrite; files that are
// there stay unless --overwrite, which replaces them.
TEST(Extract, LinksInTheFolderAndFilesThereAlready) {
    const std::string tar = test::temp_dir() + "/two.tar", src = fresh("two-src");
    test::write_file("extract-two-src/one.txt", {'1'});
    fs::create_directories(src + "/sub");
    test::write_file("extract-two-src/sub/two.txt", {'2'});
    ASSERT_EQ(std::system(("tar -cf " + tar + " -C " + src + " one.txt sub/two.txt").c_str()), 0);
    const std::string out = fresh("links"), away = fresh("away");
    fs::create_symlink(away, out + "/sub");
    fs::create_symlink(away + "/one.txt", out + "/one.txt");
    for (const char* flag : {"--json", "--overwrite"}) {
        const run_result r = run_cli({"extract", "--json", flag, tar, "-o", out});
        EXPECT_EQ(r.code, 1) << flag << ": members that cannot be written fail the run";
        EXPECT_NE(r.out.find("\"written\": \"failed\", \"written_to\": \"" + out + "/one.txt\", \"write_error\": \"cannot create output file\""),
                  std::string::npos) << r.out;
        EXPECT_TRUE(fs::is_empty(away)) << flag;
    }
    fs::remove(out + "/sub");
    fs::remove(out + "/one.txt");
    test::write_file("extract-links/one.txt", {'o', 'l', 'd'});
    run_result r = run_cli({"extract", tar, "-o", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{tar + " > one.txt: -- unknown --; kept " + out + "/one.txt, which was there",
                                                      tar + " > sub/two.txt: -- unknown -- -> " + out + "/sub/two.txt",
                                                      "tesmor: 1 written, 1 kept, 0 folders, 0 not written in " + out}));
    EXPECT_EQ(test::read_file(out + "/one.txt"), (test::bytes{'o', 'l', 'd'}));
    r = run_cli({"extract", "--overwrite", tar, "-o", out});
    EXPECT_EQ(written(run_cli({"extract", "--json", "--overwrite", tar, "-o", out})),
              (std::vector<std::string>{out + "/one.txt", out + "/sub/two.txt"}));
    EXPECT_EQ(test::read_file(out + "/one.txt"), (test::bytes{'1'}));
}

// A bomb stops at the limit: what was written is listed, the member the limit cut leaves
// nothing, not even its temporary file.
TEST(Extract, BombStopsAtTheLimitLeavingNoPartOfAFile) {
    const std::string f = fixture("bombs/overlap.zip");
    ASSERT_TRUE(fs::exists(f)) << "the bombs are made by make_bombs";
    const std::string out = fresh("bomb");
    const run_result r = run_cli({"extract", "--max-bytes=100M", f, "-o", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{f + " > f0000: -- unknown -- -> " + out + "/f0000",
                                                      f + " > f0001: -- unknown --; not written: a limit ended the walk inside it",
                                                      f + " > f0001: limit: bytes",
                                                      "tesmor: 1 written, 0 kept, 0 folders, 1 not written in " + out}));
    EXPECT_EQ(tree(out).size(), 1u);
    EXPECT_GT(fs::file_size(out + "/f0000"), std::uintmax_t{64} << 20) << "whole: 64 MiB of zeros after the headers it quotes";
}

// Interrupted while it writes a member, a run removes that member's temporary file: what it
// leaves are whole members only.
TEST(Extract, InterruptedRunLeavesWholeFilesOnly) {
    const std::string f = fixture("bombs/overlap.zip");
    ASSERT_TRUE(fs::exists(f)) << "the bombs are made by make_bombs";
    const std::string out = fresh("interrupted");
    // The signal comes once two members are written and a third is being written (at most 20 s
    // on); the run then ends by it.
    const std::string script = std::string(TESMOR_CLI) + " extract " + quote(f) + " -o " + out + " >/dev/null & p=$!; " +
                               "for i in $(seq 2000); do [ $(ls -A " + out + " | wc -l) -ge 3 ] && break; sleep 0.01; done; " +
                               "kill -INT $p; wait $p; echo $? > " + out + ".status";
    ASSERT_EQ(std::system(("bash -c " + quote(script)).c_str()), 0);
    EXPECT_EQ(test::slurp(out + ".status"), "130\n") << "ended by the interrupt";
    // Each entry's size, as the bomb's directory gives it.
    const std::string listing = out + ".sizes";
    ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import sys, zipfile; [print(i.filename, i.file_size) for i in "
                           "zipfile.ZipFile(sys.argv[1]).infolist()]' " + quote(f) + " > " + listing).c_str()),
              0);
    std::map<std::string, std::size_t> sizes;
    for (const std::string& l : lines(test::slurp(listing))) sizes[l.substr(0, l.find(' '))] = std::stoull(l.substr(l.find(' ') + 1));
    for (const auto& [name, data] : tree(out)) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        EXPECT_EQ(data.size(), sizes[name]) << name << " is whole";
    }
}

TEST(Extract, Usage) {
    const std::string zip = fixture("outer.zip");
    EXPECT_EQ(run_cli({"extract", zip}).code, 2) << "no -o";
    EXPECT_EQ(run_cli({"extract", "-o", fresh("usage")}).code, 2) << "no file";
    const run_result missing = run_cli({"extract", test::temp_dir() + "/missing.zip", "-o", fresh("usage")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "tesmor: " + test::temp_dir() + "/missing.zip: cannot open\n");
    EXPECT_EQ(run_cli({"extract", "--help"}).code, 0);
    EXPECT_EQ(run_cli({"extract", zip, "-o", "/proc/tesmor-cannot"}).code, 1);
}

}  // namespace

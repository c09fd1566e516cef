// tesmor --inside end to end: exact trees of nested containers made by real tools, every archive
// among the fixtures against bsdtar, the limits that stop bombs under a memory bound, damaged and
// encrypted archives, and that nothing is loaded or printed without the option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/inside/fixture_files.h"
#include "tests/support.h"

namespace fs = std::filesystem;
using test::lines;
using test::run_cli;
using test::run_result;

namespace {

#ifndef TESMOR_INSIDE

TEST(Inside, ThisBuildSaysItCannotOpenContainers) {
    const std::string zip = test::write_file("any.zip", test::bytes(100, 'x'));
    const run_result r = run_cli({"--inside", zip});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tesmor: this build cannot open containers (--inside)\n");
    EXPECT_EQ(run_cli({zip}).code, 0) << "without --inside nothing changes";
}

#else

std::string fixture(const std::string& name) { return std::string(INSIDE_FIXTURES) + "/" + name; }

bool have(const std::string& path) { return fs::exists(path); }

// Where the archive behind a stub starts: the stub's size, as a route shows it.
std::string step_behind(const char* stub) {
    char s[32];
    std::snprintf(s, sizeof s, "sfx@0x%llX", static_cast<unsigned long long>(fs::file_size(test::native_path(stub))));
    return s;
}

std::string sfx_step() { return step_behind(SFX_STUB); }

// The same behind the stub larger than the window.
std::string big_sfx_step() { return step_behind(BIG_SFX_STUB); }

// The lines of a run with each fixture path written F, the SFX step written SFX, and
// libarchive's own words after an error left out.
std::vector<std::string> tree(const std::vector<std::string>& args, const std::string& file) {
    std::vector<std::string> a = args;
    a.push_back(fixture(file));
    const run_result r = run_cli(a);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string path = fixture(file), sfx = sfx_step();
    std::vector<std::string> out;
    for (const std::string& l : lines(r.out)) {
        std::string s = l.rfind(path, 0) == 0 ? std::string("F").append(l, path.size()) : l;
        if (const std::size_t at = s.find(sfx); at != std::string::npos) s = s.substr(0, at) + "SFX" + s.substr(at + sfx.size());
        if (const std::size_t at = s.find(": error: "); at != std::string::npos) s = s.substr(0, s.find(" (", at));
        out.push_back(s);
    }
    return out;
}

struct tree_case {
    const char* name;
    const char* file;
    std::vector<std::string> args;
    std::vector<std::string> expect;
};

void PrintTo(const tree_case& c, std::ostream* os) { *os << c.name; }

class Trees : public testing::TestWithParam<tree_case> {};

TEST_P(Trees, AreExact) {
    const tree_case& c = GetParam();
    if (!have(fixture(c.file))) GTEST_SKIP() << c.file << " was not made (a tool or the MinGW stub is missing)";
    EXPECT_EQ(tree(c.args, c.file), c.expect);
}

const std::string deb = "fixture.tar.xz > fixture.tar > fixture.deb";

INSTANTIATE_TEST_SUITE_P(Nested, Trees, testing::Values(
    // A Debian package in a .tar.xz in a 7z in a ZIP behind a Windows stub: every level.
    tree_case{"sfx_zip_7z_tarxz_deb", "setup.exe", {"--inside=16"}, {
        "F: zip self-extractor (unzipsfx, WinZip and others) (zip-sfx)",
        "F > SFX: ZIP",
        "F > SFX > app.7z: 7-ZIP",
        "F > SFX > app.7z > fixture.tar.xz: -- unknown --",
        "F > SFX > app.7z > fixture.tar.xz > fixture.tar: GNU TAR",
        "F > SFX > app.7z > " + deb + ": UNIX archive (ar)",
        "F > SFX > app.7z > " + deb + " > debian-binary: -- unknown --",
        "F > SFX > app.7z > " + deb + " > control.tar.xz: -- unknown --",
        "F > SFX > app.7z > " + deb + " > control.tar.xz > control.tar: GNU TAR",
        "F > SFX > app.7z > " + deb + " > control.tar.xz > control.tar > ./control: -- unknown --",
        "F > SFX > app.7z > " + deb + " > data.tar.xz: -- unknown --",
        "F > SFX > app.7z > " + deb + " > data.tar.xz > data.tar: GNU TAR",
        "F > SFX > app.7z > " + deb + " > data.tar.xz > data.tar > ./usr/share/doc/fixture/numbers: -- unknown --",
        "F > SFX > readme.txt: -- unknown --"}},
    // One level by default; the shipped table names the xz streams.
    tree_case{"zip_one_level", "outer.zip", {"-z"}, {
        "F: ZIP", "F > app.7z: 7-ZIP", "F > readme.txt: -- unknown --"}},
    tree_case{"tarxz_three_levels_modern", "fixture.tar.xz", {"--inside=3", "--modern"}, {
        "F: XZ",
        "F > fixture.tar: GNU TAR",
        "F > fixture.tar > fixture.deb: UNIX archive (ar)",
        "F > fixture.tar > fixture.deb > debian-binary: -- unknown --",
        "F > fixture.tar > fixture.deb > control.tar.xz: XZ",
        "F > fixture.tar > fixture.deb > data.tar.xz: XZ"}},
    // Members named only by their last bytes, an executable's window, an SFX inside an archive.
    tree_case{"targz_members", "mixed.tar.gz", {"--inside=4", "--signatures", INSIDE_FIXTURES "/custom.sig"}, {
        "F: GZIP (GNU ZIP)",
        "F > mixed.tar: GNU TAR",
        "F > mixed.tar > ./custom.bin: Tesmor test tail",
        "F > mixed.tar > ./empty: -- unknown --",
        "F > mixed.tar > ./hello.txt: -- unknown --",
        "F > mixed.tar > ./setup.exe: ZIP SFX",
        "F > mixed.tar > ./setup.exe > SFX: ZIP",
        "F > mixed.tar > ./setup.exe > SFX > hello.txt: -- unknown --",
        "F > mixed.tar > ./tail.dwc: DWC"}},
    // An executable member whose archive starts past the window: named by the deep search alone,
    // which reads it whole, and then walked from there.
    tree_case{"member_past_the_window", "deep.zip", {"-z"}, {"F: ZIP", "F > bigsfx.exe: -- unknown --"}},
    tree_case{"member_past_the_window_deep", "deep.zip", {"--inside=2", "--deep"}, {
        "F: ZIP", "F > bigsfx.exe: ZIP SFX", "F > bigsfx.exe > " + big_sfx_step() + ": ZIP",
        "F > bigsfx.exe > " + big_sfx_step() + " > hello.txt: -- unknown --"}},
    tree_case{"bzip2_block_past_the_head", "bzip2-member.tar", {"--inside=2"}, {
        "F: GNU TAR", "F > random.bz2: BZIP-2", "F > random.bz2 > random: -- unknown --"}},
    // The least confidence asked for holds for members as for files: the tail rows' answers (the
    // signature alone) and the gzip stream's (medium) go; what is opened stays the same.
    tree_case{"least_confidence", "mixed.tar.gz", {"--inside=4", "--min-confidence=high", "--signatures", INSIDE_FIXTURES "/custom.sig"}, {
        "F: -- unknown --",
        "F > mixed.tar: GNU TAR",
        "F > mixed.tar > ./custom.bin: -- unknown --",
        "F > mixed.tar > ./empty: -- unknown --",
        "F > mixed.tar > ./hello.txt: -- unknown --",
        "F > mixed.tar > ./setup.exe: ZIP SFX",
        "F > mixed.tar > ./setup.exe > SFX: ZIP",
        "F > mixed.tar > ./setup.exe > SFX > hello.txt: -- unknown --",
        "F > mixed.tar > ./tail.dwc: -- unknown --"}},
    // An MSI's cabinet, a stream of its compound file in one piece, where the analysis finds it,
    // its files named where the package installs them; in the large one, the allocation table's
    // links past the header's list.
    tree_case{"msi_cabinet", "fixture.msi", {"-z"}, {
        "F: Windows Installer package (msi)", "F > payload@0x200: CAB (Microsoft Cabinet)",
        "F > payload@0x200 > Program Files/Fixture/numbers.txt: -- unknown --",
        "F > payload@0x200 > Program Files/Fixture/blob.bin: -- unknown --"}},
    tree_case{"msi_cabinet_past_the_listed_tables", "large.msi", {"-z"}, {
        "F: Windows Installer package (msi)", "F > payload@0x200: CAB (Microsoft Cabinet)",
        "F > payload@0x200 > Program Files/Fixture/numbers.txt: -- unknown --",
        "F > payload@0x200 > Program Files/Fixture/blob.bin: -- unknown --"}},
    tree_case{"encrypted_zip", "encrypted.zip", {"-z"}, {"F: ZIP", "F > secret.txt: encrypted"}},
    tree_case{"encrypted_7z", "encrypted.7z", {"-z"}, {"F: 7-ZIP", "F > secret.txt: encrypted"}},
    tree_case{"encrypted_7z_names", "encrypted-names.7z", {"-z"}, {"F: 7-ZIP", "F: error: encrypted archive"}},
    // An NSIS installer as a member is read from its stub on, its file named with its folder;
    // one whose header cannot be decompressed is a damaged container, after its own answer.
    tree_case{"nsis_in_zip", "nsis.zip", {"--inside=2"}, {
        "F: ZIP", "F > setup.exe: Nullsoft Scriptable Install System (NSIS)", "F > setup.exe > docs/readme.txt: -- unknown --"}},
    tree_case{"nsis_damaged_header", "nsis-damaged.exe", {"-z"}, {
        "F: Nullsoft Scriptable Install System installer (nsis 3.08)", "F: error: damaged archive"}},
    tree_case{"cut_zip", "cut.zip", {"-z"}, {"F: ZIP", "F > secret.txt: -- unknown --", "F: error: damaged archive"}},
    tree_case{"cut_targz", "cut.tar.gz", {"-z"}, {"F: GZIP (GNU ZIP)", "F: error: damaged archive"}}),
    [](const testing::TestParamInfo<tree_case>& i) { return std::string(i.param.name); });

// The JSON string at `at` (the opening quote) of a line we wrote, and where it ends.
std::string json_text(const std::string& l, std::size_t& at) {
    std::string s;
    for (++at; at < l.size() && l[at] != '"'; ++at) {
        if (l[at] == '\\') ++at;
        s += l[at];
    }
    ++at;
    return s;
}

// A key's value in a line we wrote: the string, "null", or "" without the key.
std::string json_field(const std::string& l, const std::string& key) {
    std::size_t at = l.find("\"" + key + "\": ");
    if (at == std::string::npos) return {};
    at += key.size() + 4;
    return l.compare(at, 4, "null") == 0 ? "null" : json_text(l, at);
}

// A makeself installer: its tarball, which neither an SFX answer nor a PE overlay points at,
// is walked from where the installer's analysis locates it, the step named by that offset; with
// --detail, each member's line carries the detail keys (a plain member's family null).
TEST(Inside, InstallersPayload) {
    const std::string run = fixture("installer.run");
    if (!have(run)) GTEST_SKIP() << "makeself is not installed";
    const auto own = lines(run_cli({"--detail", "--json", run}).out);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(json_field(own[0], "family"), "makeself");
    const std::string key = "\"payload\": {\"offset\": ";
    const std::size_t at = own[0].find(key);
    ASSERT_NE(at, std::string::npos) << own[0];
    char step[32];
    std::snprintf(step, sizeof step, "payload@0x%llX", std::stoull(own[0].substr(at + key.size())));
    const auto l = lines(run_cli({"--inside=3", run}).out);
    EXPECT_EQ(l, (std::vector<std::string>{run + ": makeself self-extracting shell script (makeself 2.4.5)",
                                           run + " > " + step + ": GZIP (GNU ZIP)",
                                           run + " > " + step + " > data: POSIX TAR",
                                           run + " > " + step + " > data > ./numbers.txt: -- unknown --",
                                           run + " > " + step + " > data > ./setup.sh: -- unknown --"}));
    const auto detailed = lines(run_cli({"--inside=3", "--detail", "--json", run}).out);
    ASSERT_EQ(detailed.size(), 5u);
    for (std::size_t i = 1; i < detailed.size(); ++i) {
        EXPECT_NE(detailed[i].find(", \"family\": null, \"version\": null, \"detail\": null, \"payload\": null"),
                  std::string::npos) << detailed[i];
    }
    const auto text = lines(run_cli({"--inside=3", "--detail", run}).out);
    ASSERT_EQ(text.size(), 10u);
    EXPECT_EQ(text[1].rfind(run + ": detail: makeself ", 0), 0u) << text[1];
    EXPECT_EQ(text[3], run + " > " + step + ": detail: none");
}

// One JSON object per record, "member", "depth" and "size" after "path", then the answer's keys
// with its confidence, as a file's line has them.
TEST(Inside, JsonRecords) {
    if (!have(fixture("setup.exe"))) GTEST_SKIP() << "setup.exe was not made";
    const std::string p = fixture("setup.exe");
    const auto l = lines(run_cli({"--inside=16", "--json", p}).out);
    ASSERT_EQ(l.size(), 14u);
    EXPECT_EQ(l[1], "{\"path\": \"" + p + "\", \"member\": [\"" + sfx_step() + "\"], \"depth\": 0, \"size\": " +
                        std::to_string(fs::file_size(fixture("outer.zip"))) +
                        ", \"type\": \"ZIP\", \"extension\": \"ZIP\", \"credit\": \"PKWARE, Inc. (Phil Katz)\", "
                        "\"mime\": \"application/zip\", \"confidence\": \"high\"}");
    EXPECT_EQ(l[12], "{\"path\": \"" + p + "\", \"member\": [\"" + sfx_step() +
                         "\", \"app.7z\", \"fixture.tar.xz\", \"fixture.tar\", \"fixture.deb\", \"data.tar.xz\", \"data.tar\", "
                         "\"./usr/share/doc/fixture/numbers\"], \"depth\": 7, \"size\": 8893, \"type\": \"-- unknown --\", "
                         "\"extension\": \"\", \"credit\": \"\", \"mime\": \"application/octet-stream\", \"confidence\": null}");
    // Every level's archive confirmed by its own structure: the ZIP behind the stub (by its end,
    // read from the file), the 7-Zip archive held to be opened, the tar and ar streams.
    std::vector<std::string> levels;
    for (const std::string& line : l) levels.push_back(json_field(line, "confidence"));
    EXPECT_EQ(levels, (std::vector<std::string>{"high", "high", "high", "null", "high", "high", "null", "null", "high", "null",
                                                "null", "high", "null", "null"}));
    // With --detail, the package among the members is named by its structure, where its data is.
    const auto detailed = lines(run_cli({"--inside=16", "--detail", "--json", p}).out);
    ASSERT_EQ(detailed.size(), 14u);
    EXPECT_EQ(json_field(detailed[5], "family"), "deb") << detailed[5];
    EXPECT_NE(detailed[5].find("\"payload\": {\"offset\": "), std::string::npos) << detailed[5];
    const std::string zip = fixture("encrypted.zip");
    EXPECT_EQ(lines(run_cli({"-z", "--json", zip}).out).at(1),
              "{\"path\": \"" + zip + "\", \"member\": [\"secret.txt\"], \"depth\": 1, \"size\": 12, \"encrypted\": true}");
    const std::string cut = fixture("cut.tar.gz");
    EXPECT_EQ(lines(run_cli({"-z", "--json", cut}).out).at(1).rfind(
                  "{\"path\": \"" + cut + "\", \"member\": [], \"depth\": 1, \"error\": \"damaged archive\", \"reason\": \"", 0),
              0u);
}

// bsdtar is a Linux program: the Windows trees check instead that their walk gives what the
// native one does (agrees-with-native).
#ifndef _WIN32
struct member_line {
    std::vector<std::string> route;
    std::string type, confidence;
};

member_line parse_member(const std::string& l) {
    member_line m;
    std::size_t at = l.find("\"member\": [");
    if (at == std::string::npos) return m;
    at += 11;
    while (l[at] == '"') {
        m.route.push_back(json_text(l, at));
        if (l.compare(at, 2, ", ") == 0) at += 2;
    }
    m.type = json_field(l, "type");
    m.confidence = json_field(l, "confidence");
    return m;
}

std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

// Every archive among the fixtures: the members --inside gives are the files bsdtar lists, in its
// order, and each has the answer and the confidence tesmor gives the file bsdtar extracts (so a
// member identified from its stream is identified and confirmed as a file is: head, tail,
// executable window, rows of one's own).
TEST(Inside, EveryArchiveAgreesWithBsdtar) {
    const std::string sig = fixture("custom.sig");
    const std::vector<std::string> files = test::every_fixture();
    int compared = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const std::string dir = test::temp_dir() + "/x" + std::to_string(compared + 1000);
        fs::create_directories(dir);
        const std::string listing = dir + ".list";
        if (std::system(("bsdtar -tf " + shell_quote(f) + " > " + listing + " 2>/dev/null && bsdtar -xf " + shell_quote(f) +
                         " -C " + dir + " 2>/dev/null").c_str()) != 0)
            continue;   // damaged, encrypted, or no archive at all
        std::vector<std::string> names;
        for (const std::string& n : lines(test::slurp(listing)))
            if (fs::is_regular_file(fs::symlink_status(fs::path(dir) / n))) names.push_back(n);
        if (names == std::vector<std::string>{"data"}) continue;   // a compressed stream: bsdtar's name for its content

        const auto ours = lines(run_cli({"--inside=2", "--json", "--signatures", sig, f}).out);
        std::vector<member_line> level1, level2;
        for (std::size_t i = 1; i < ours.size(); ++i) {
            const member_line m = parse_member(ours[i]);
            if (m.route.size() == 1) level1.push_back(m);
            if (m.route.size() == 2 && level1.size() == 1 && m.route[0] == level1[0].route[0]) level2.push_back(m);
        }
        // A compressed archive (.tar.gz, .rpm) is one stream whose content holds the members.
        std::vector<member_line>& members = level1.size() == 1 && level1[0].route[0] != names.front() ? level2 : level1;
        ASSERT_EQ(members.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(members[i].route.back(), names[i]);
            const auto as_file = lines(run_cli({"--json", "--signatures", sig, dir + "/" + names[i]}).out);
            ASSERT_EQ(as_file.size(), 1u) << names[i];
            EXPECT_EQ(members[i].type, json_field(as_file[0], "type")) << names[i];
            EXPECT_EQ(members[i].confidence, json_field(as_file[0], "confidence")) << names[i];
        }
        ++compared;
    }
    EXPECT_GE(compared, 20) << "most fixtures are archives bsdtar reads";
}
#endif

// The bombs stop at their limits, with status 0, in 256 MiB of address space.
struct bomb_case {
    const char* name;
    const char* file;
    std::vector<std::string> args;
    std::size_t members;        // member lines before the limit
    const char* last;           // the limit line, F for the file
};

void PrintTo(const bomb_case& c, std::ostream* os) { *os << c.name; }

class Bombs : public testing::TestWithParam<bomb_case> {};

// AddressSanitizer's shadow memory alone takes more address space than any such bound.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESMOR_ASAN
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TESMOR_ASAN) || defined(_WIN32)
const char* const memory_bound = "";   // prlimit bounds Linux processes only
#else
const char* const memory_bound = "prlimit --as=268435456 ";
#endif

TEST_P(Bombs, StopAtTheirLimits) {
    const bomb_case& c = GetParam();
    const std::string f = fixture(std::string("bombs/") + c.file);
    if (!have(f)) GTEST_SKIP() << "the bombs were not made";
    std::vector<std::string> args = c.args;
    args.push_back(f);
    const run_result r = run_cli(args, "", memory_bound);
    EXPECT_EQ(r.code, 0) << r.err;
    auto l = lines(r.out);
    ASSERT_GE(l.size(), 2u);
    std::string last = l.back();
    if (last.rfind(f, 0) == 0) last = std::string("F").append(last, f.size());
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(l.size() - 2, c.members);   // the file's own line and the limit line
}

INSTANTIATE_TEST_SUITE_P(Limits, Bombs, testing::Values(
    // Each entry of 64 MiB and a few bytes read to its end: the eighth crosses 512 MiB.
    bomb_case{"overlapping_bytes", "overlap.zip", {"-z", "--max-bytes=512M"}, 8, "F > f0007: limit: bytes"},
    bomb_case{"nested_bytes", "nested.zip", {"--inside=16", "--max-bytes=512M"}, 11,
              "F > l2_00.zip > l1_00.zip > l0_00.zip > z07: limit: bytes"},
    bomb_case{"nested_members", "nested.zip", {"--inside=16", "--max-members=5"}, 5,
              "F > l2_00.zip > l1_00.zip > l0_00.zip > z02: limit: members"},
    bomb_case{"nested_depth", "nested.zip", {"--inside=16", "--max-depth=2"}, 2, "F > l2_00.zip > l1_00.zip: limit: depth"},
    bomb_case{"many_members", "many.ar", {"-z"}, 100000, "F > m100000: limit: members"}),
    [](const testing::TestParamInfo<bomb_case>& i) { return std::string(i.param.name); });

// A large ZIP file's members, shared among several readers, are those one reader reports, with
// the same answers, the members limit past a run of 64 included. The bytes limit counts the
// pieces each reader gets, so where it falls may move, but the same readers repeat it.
TEST(Inside, SharedReadersReportWhatOneReaderDoes) {
    const std::string zip = fixture("large.zip");
    if (!have(zip)) GTEST_SKIP() << "large.zip was not made";
    ASSERT_GE(fs::file_size(zip), 4u << 20) << "large enough to be shared out";
    const auto walk = [&](const char* jobs, const std::string& limit) {
        std::vector<std::string> args = {"-z", "--jobs", jobs, zip};
        if (!limit.empty()) args.insert(args.begin(), limit);
        const run_result r = run_cli(args);
        EXPECT_EQ(r.code, 0);
        return lines(r.out);
    };
    EXPECT_EQ(walk("3", ""), walk("1", ""));
    EXPECT_EQ(walk("3", "").size(), 151u);
    const auto members = walk("3", "--max-members=100");
    EXPECT_EQ(members, walk("1", "--max-members=100"));
    EXPECT_EQ(members.back(), zip + " > 101.bin: limit: members");
    for (const char* limit : {"--max-bytes=2M", "--max-bytes=3333333"}) {
        const auto one = walk("1", limit), three = walk("3", limit);
        EXPECT_EQ(walk("3", limit), three) << limit;
        ASSERT_GE(one.size(), 3u);
        ASSERT_GE(three.size(), 3u);
        EXPECT_NE(three.back().find(": limit: bytes"), std::string::npos) << three.back();
        // Up to the member each cuts short, the two agree.
        const std::size_t agree = std::min(one.size(), three.size()) - 2;
        EXPECT_TRUE(std::equal(one.begin(), one.begin() + agree, three.begin())) << limit;
    }
}

TEST(Inside, LimitRecordsInJson) {
    const std::string f = fixture("bombs/nested.zip");
    if (!have(f)) GTEST_SKIP() << "the bombs were not made";
    EXPECT_EQ(lines(run_cli({"--inside=16", "--max-depth=1", "--json", f}).out).back(),
              "{\"path\": \"" + f + "\", \"member\": [\"l2_00.zip\"], \"depth\": 2, \"limit\": \"depth\"}");
}

// libarchive is loaded only for --inside, and the answers without it are the same (the Windows
// programs carry it linked in: there only the answers are compared).
TEST(Inside, NothingChangesWithoutIt) {
    const std::string zip = fixture("outer.zip");
    if (!have(zip)) GTEST_SKIP() << "outer.zip was not made";
#ifdef _WIN32
    const char* const loads = "";
#else
    const char* const loads = "LD_DEBUG=libs ";
#endif
    const run_result plain = run_cli({zip}, "", loads);
    EXPECT_EQ(plain.out, zip + ": ZIP\n");
    const run_result inside = run_cli({"-z", zip}, "", loads);
    EXPECT_EQ(lines(inside.out).at(0), zip + ": ZIP");
#ifndef _WIN32
    EXPECT_EQ(plain.err.find("libarchive"), std::string::npos);
    EXPECT_NE(inside.err.find("libarchive"), std::string::npos);
#endif
}

TEST(Inside, StandardInputAndUsage) {
    const std::string zip = fixture("outer.zip");
    if (!have(zip)) GTEST_SKIP() << "outer.zip was not made";
    EXPECT_EQ(run_cli({"-z", "-"}, zip).out, "-: ZIP\n- > app.7z: 7-ZIP\n- > readme.txt: -- unknown --\n");
    EXPECT_EQ(run_cli({"--inside=99", "--brief", zip}).out, "ZIP\n7-ZIP\n-- unknown --\nGNU TAR\nUNIX archive (ar)\n"
              "-- unknown --\n-- unknown --\nGNU TAR\n-- unknown --\n-- unknown --\nGNU TAR\n-- unknown --\n-- unknown --\n")
        << "a depth past 16 is 16";
    for (const char* bad : {"--inside=0", "--inside=x", "--max-members=0", "--max-bytes=1X", "--max-depth="})
        EXPECT_EQ(run_cli({bad, zip}).code, 2) << bad;
    // Names stored in archives cannot start lines of their own in the text form (a name with a
    // line feed, which Windows does not allow, is archived by the Linux trees only).
#ifndef _WIN32
    const std::string odd = test::temp_dir() + "/odd.tar";
    const std::string name = test::temp_dir() + "/two\nlines";
    std::FILE* f = std::fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x\n", f);
    std::fclose(f);
    ASSERT_EQ(std::system(("tar -cf " + odd + " -C " + test::temp_dir() + " 'two\nlines'").c_str()), 0);
    EXPECT_EQ(run_cli({"-z", odd}).out, odd + ": GNU TAR\n" + odd + " > two?lines: -- unknown --\n");
#endif
}

#endif

}  // namespace

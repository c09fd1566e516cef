// Windows Installer packages under --inside and tesmor extract: the files of their cabinets named
// and written where the package installs them, as msiextract (msitools) writes them, for the
// packages wixl and msibuild make; names that only the published layout's rules give; and
// damaged tables, which leave the cabinet's own names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/formats/msi_tables.h"
#include "tests/containers/members.h"
#include "tests/support.h"

namespace fs = std::filesystem;
using test::lines;
using test::run_cli;
using test::run_result;

namespace {

std::string inside_fixture(const std::string& name) { return std::string(INSIDE_FIXTURES) + "/" + name; }
std::string installer_fixture(const std::string& name) { return std::string(INSTALLER_FIXTURES) + "/" + name; }
std::string quote(const std::string& s) { return "'" + s + "'"; }

// A fresh folder of the test's own.
std::string fresh(const std::string& name) {
    const std::string d = test::temp_dir() + "/msi-" + name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// The names `tesmor --inside=2` gives the files of the package's cabinets, in order: the step
// after a payload's.
std::vector<std::string> member_names(const std::string& file) {
    const run_result r = run_cli({"--inside=2", file});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> out;
    for (const std::string& l : lines(r.out)) {
        const std::size_t payload = l.find(" > payload@");
        const std::size_t name = payload == std::string::npos ? payload : l.find(" > ", payload + 3);
        if (name != std::string::npos) out.push_back(l.substr(name + 3, l.rfind(": ") - name - 3));
    }
    return out;
}

struct package {
    const char* name;
    std::string file;
};

void PrintTo(const package& p, std::ostream* os) { *os << p.name; }

class AsMsiextract : public testing::TestWithParam<package> {};

// The names listed and the files written are msiextract's, in its order, byte for byte.
TEST_P(AsMsiextract, NamesAndFilesAreTheSame) {
    const std::string& f = GetParam().file;
    if (!fs::exists(f)) GTEST_SKIP() << f << " was not made: wixl, msibuild or gcab is missing";
    const std::string theirs = fresh(std::string(GetParam().name) + "-msiextract"), ours = fresh(GetParam().name);
    const std::string listing = theirs + ".list";
    ASSERT_EQ(std::system(("msiextract -C " + quote(theirs) + " " + quote(f) + " > " + quote(listing) + " 2>/dev/null").c_str()), 0);
    EXPECT_EQ(member_names(f), lines(test::slurp(listing)));
    const run_result r = run_cli({"extract", "--inside=2", f, "-o", ours});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(test::files_under(ours), test::files_under(theirs));
}

INSTANTIATE_TEST_SUITE_P(Msi, AsMsiextract, testing::Values(
    package{"product", installer_fixture("product.msi")},
    package{"two_files", inside_fixture("fixture.msi")},
    // The allocation table past the 109 sectors the header lists.
    package{"large", inside_fixture("large.msi")},
    // Nested folders, long and short names, ".", the root, a name in the code page (wixl).
    package{"nested", inside_fixture("nested.msi")},
    // Two embedded cabinets out of their disks' order, 3-byte string references (msibuild).
    package{"cabinets", inside_fixture("cabinets.msi")}),
    [](const testing::TestParamInfo<package>& i) { return std::string(i.param.name); });

struct named_case {
    const char* name;
    std::string file;
    std::vector<std::string> names;
};

void PrintTo(const named_case& c, std::ostream* os) { *os << c.name; }

class NamedByTheLayout : public testing::TestWithParam<named_case> {};

// Where msiextract reads otherwise (a DefaultDir of "target:source" becomes a folder named
// "long:source"; it follows a loop of parents for ever) or fails (a merge module, which has no
// Directory table), the names come from the published layout: a file whose folder cannot be
// told keeps its name in the cabinet.
TEST_P(NamedByTheLayout, AsTheRulesGiveThem) {
    const named_case& c = GetParam();
    if (!fs::exists(c.file)) GTEST_SKIP() << c.file << " was not made: msibuild, gcab or libmspack's source is missing";
    EXPECT_EQ(member_names(c.file), c.names);
}

INSTANTIATE_TEST_SUITE_P(Msi, NamedByTheLayout, testing::Values(
    named_case{"layout", inside_fixture("layout.msi"), {
        "Target Folder/Target file.txt",   // the target's long name
        "orphan/o.txt",                    // the parent not there: the path starts at the folder
        "loop.key",                        // folders each other's parent
        "s.txt",                           // a folder its own parent is a root
        "nodir.key",                       // the component's folder not there
        "lost.key"}},                      // the file's component not there
    named_case{"merge_module", installer_fixture("module.msm"), {"numbers.TesmorModule"}},
    // libmspack's cabinet of each method, read by our own container.
    named_case{"lzx_and_quantum", inside_fixture("methods.msi"), {
        "Three methods/deflated.txt", "Three methods/By LZX.txt", "Three methods/quantum.txt"}}),
    [](const testing::TestParamInfo<named_case>& i) { return std::string(i.param.name); });

// The package with the size of one stream's directory entry set to `size`.
test::bytes with_stream_size(test::bytes msi, const std::string& stream, std::uint64_t size) {
    constexpr std::size_t entry = 128;
    for (std::size_t at = 512; at + entry <= msi.size(); at += entry) {
        cfb_entry e{};
        for (std::size_t i = 0; i + 1 < std::size(e.name); ++i) e.name[i] = static_cast<char16_t>(le16(msi.data() + at + 2 * i));
        char name[64];
        if (msi[at + 66] != 2 || !msi_stream_name(e, name, sizeof name) || name != stream) continue;
        if (size == ~std::uint64_t{0}) size = le64(msi.data() + at + 120) - 1;
        for (int b = 0; b < 8; ++b) msi[at + 120 + b] = static_cast<unsigned char>(size >> (8 * b));
        return msi;
    }
    ADD_FAILURE() << stream << " is not in the package";
    return msi;
}

// A table that cannot be read names nothing: the cabinet's files keep their names in it, and
// the walk and the extraction go on as before.
TEST(Msi, DamagedTablesLeaveTheCabinetsNames) {
    const test::bytes msi = test::read_file(inside_fixture("fixture.msi"));
    if (msi.empty()) GTEST_SKIP() << "wixl is not installed";
    struct damage {
        const char* stream;
        std::uint64_t size;   // all ones: one byte less
    };
    for (const damage d : {damage{"!File", ~std::uint64_t{0}}, damage{"!_Columns", ~std::uint64_t{0}}, damage{"!_StringPool", 2}}) {
        SCOPED_TRACE(d.stream);
        const std::string f = test::write_file("damaged.msi", with_stream_size(msi, d.stream, d.size));
        EXPECT_EQ(member_names(f), (std::vector<std::string>{"numbers", "blob"}));
        const std::string out = fresh("damaged");
        EXPECT_EQ(run_cli({"extract", f, "-o", out}).code, 0);
        EXPECT_EQ(test::files_under(out).size(), 2u);
        EXPECT_TRUE(fs::exists(out + "/numbers"));
    }
}

}  // namespace

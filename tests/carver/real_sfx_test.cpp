// Real self-extractors: a real Windows executable with a real zip or 7z appended, and
// an NSIS installer made by makensis. The carved data must be the archive itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "run_job.h"
#include "tests/support.h"

namespace fs = std::filesystem;
using carver_test::convert;
using carver_test::outcome;
using test::bytes;

namespace {

std::string hex_offset(std::uint64_t v) {
    char s[32];
    std::snprintf(s, sizeof s, "0x%08llX", static_cast<unsigned long long>(v));
    return s;
}

struct sfx_case {
    const char* archive;   // in the fixtures folder
    const char* format;
    const char* extension;
    const char* test_command;   // checks the carved file natively; %s is its path
};

void PrintTo(const sfx_case& c, std::ostream* os) { *os << c.archive; }

class AppendedArchive : public testing::TestWithParam<sfx_case> {};

TEST_P(AppendedArchive, IsCarvedWholeByBothMethods) {
    const sfx_case& c = GetParam();
    const bytes stub = test::read_file(SFX_STUB);
    const bytes archive = test::read_file(std::string(TESMOR_FIXTURES) + "/" + c.archive);
    if (stub.empty()) GTEST_SKIP() << "no MinGW compiler for the stub";
    if (archive.empty()) GTEST_SKIP() << c.archive << " was not made (tool missing)";
    bytes sfx = stub;
    sfx.insert(sfx.end(), archive.begin(), archive.end());

    for (bool overlay : {true, false}) {
        SCOPED_TRACE(overlay ? "overlay" : "search");
        const std::string in = test::write_file(std::string(overlay ? "overlay-" : "search-") + c.archive + ".exe", sfx);
        const outcome o = overlay ? convert(in, std::nullopt) : convert(in, 0);
        const std::string found = overlay ? "PE overlay found at offset " + hex_offset(stub.size()) + " (" + c.format + ")\r\n"
                                          : "Found " + std::string(c.format) + " at offset " + hex_offset(stub.size()) + "\r\n";
        EXPECT_EQ(o.lines, (std::vector<std::string>{found, "Done.\r\n"}));
        EXPECT_EQ(o.output_name, in + c.extension);
        EXPECT_EQ(test::read_file(o.output_name), archive);
#ifndef _WIN32
        char cmd[1024];
        std::snprintf(cmd, sizeof cmd, c.test_command, o.output_name.c_str());
        EXPECT_EQ(std::system(cmd), 0) << cmd;
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendedArchive, testing::Values(
    sfx_case{"zip.zip", "ZIP archive", ".zip", "unzip -tq '%s' >/dev/null"},
    sfx_case{"archive.7z", "7-ZIP arhcive", ".7z", "7z t '%s' >/dev/null"}),
    [](const testing::TestParamInfo<sfx_case>& i) { return std::string(i.param.extension + 1); });

TEST(NsisInstaller, OverlayIsItsDataBlockNamedByItsFlags) {
    const std::string in = std::string(TESMOR_FIXTURES) + "/installer.exe";
    const bytes installer = test::read_file(in);
    if (installer.empty()) GTEST_SKIP() << "makensis is not installed";
    const std::string out = test::temp_dir() + "/installer.dat";
    const outcome o = convert(in, std::nullopt, out);
    ASSERT_EQ(o.done, 1);
    const bytes data = test::read_file(out);
    ASSERT_GT(data.size(), 16u);
    ASSERT_LT(data.size(), installer.size());
    // The block begins with its flags, the 0xDEADBEEF mark and "NullsoftInst".
    EXPECT_EQ(std::memcmp(data.data() + 8, "NullsoftInst", 12), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), installer.end() - static_cast<long>(data.size())));
    const char* name = data[0] == 1 ? "NSIS uninstall data" : "NSIS install data";
    EXPECT_EQ(o.lines, (std::vector<std::string>{
                           "PE overlay found at offset " + hex_offset(installer.size() - data.size()) + " (" + name + ")\r\n",
                           "Done.\r\n"}));
}

// Today's self-extractor modules are larger than the 200 KiB window: their archive starts past
// it. Identification names them only with --deep, which looks where the overlay starts (for a
// PE stub) or through the rest of the file (for anything else beginning with MZ).
struct deep_case {
    const char* archive;
    bool pe;           // after the big PE stub; else after "MZ" and 300 KiB of zeros
    const char* type;
};

void PrintTo(const deep_case& c, std::ostream* os) { *os << c.archive << (c.pe ? " after a PE stub" : " after MZ"); }

class DeepSearch : public testing::TestWithParam<deep_case> {};

TEST_P(DeepSearch, FindsTheArchivePastTheWindowOnlyWhenAsked) {
    const deep_case& c = GetParam();
    // No RAR tool in Debian's main archive: a RAR 5 archive's marker block and a few bytes of its first header.
    const bytes rar5{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00, 0x33, 0x92, 0xB5, 0xE5, 0x0A, 0x01, 0x05, 0x06, 0x00};
    const bytes archive = std::string(c.archive) == "rar5" ? rar5 : test::read_file(std::string(TESMOR_FIXTURES) + "/" + c.archive);
    bytes carrier = c.pe ? test::read_file(BIG_SFX_STUB) : bytes(300 * 1024, 0);
    if (carrier.empty()) GTEST_SKIP() << "no MinGW compiler for the stub";
    if (archive.empty()) GTEST_SKIP() << c.archive << " was not made (tool missing)";
    ASSERT_GT(carrier.size(), 204800u);
    carrier[0] = 'M', carrier[1] = 'Z';
    const std::uint64_t at = carrier.size();
    carrier.insert(carrier.end(), archive.begin(), archive.end());
    const std::string in = test::native_path(test::write_file(std::string("deep-") + c.archive + (c.pe ? ".exe" : ".bin"), carrier));

    // The tables' answers: the structures' family would add its keys.
    const test::run_result plain = test::run_cli({"--json", "--explain", "--no-detail", in});
    EXPECT_NE(plain.out.find("\"type\": \"-- unknown --\""), std::string::npos) << plain.out;
    const test::run_result deep = test::run_cli({"--json", "--explain", "--deep", "--no-detail", in});
    EXPECT_NE(deep.out.find(std::string("\"type\": \"") + c.type + "\""), std::string::npos) << deep.out;
    EXPECT_NE(deep.out.find("\"table\": \"sfx\""), std::string::npos) << deep.out;
    EXPECT_NE(deep.out.find("\"offset\": " + std::to_string(at) + "}"), std::string::npos) << deep.out;
    EXPECT_EQ(deep.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepSearch, testing::Values(
    deep_case{"archive.7z", true, "7-ZIP SFX"},
    deep_case{"zip.zip", true, "ZIP SFX"},
    deep_case{"rar5", true, "RAR SFX"},
    deep_case{"archive.7z", false, "7-ZIP SFX"}),
    [](const testing::TestParamInfo<deep_case>& i) {
        const std::string a = i.param.archive;
        return std::string(i.param.pe ? "pe_" : "mz_") + (a == "rar5" ? "rar5" : a[0] == 'z' ? "zip" : "7z");
    });

}  // namespace
